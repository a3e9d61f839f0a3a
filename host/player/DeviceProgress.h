// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

//==============================================================================
/**
    How far the running device has got with the player: the blocks and frames it has asked the
    player for, how long the player took for them, and each time a device started or stopped
    under it. The stall watch judges from these, on the message thread, whether the device still
    plays, and the overload watch whether the instrument keeps up with it, so that neither needs a
    callback of its own on the device.

    Threads: the player counts each block on the audio thread with a Block made for the span of
    its callback, the only writer of the counts (two reads of the monotonic clock, which Linux
    answers without a system call, and a plain load and store of each count: no locked
    instruction, nothing that waits); deviceStarted() / deviceStopped() on the message thread;
    read() on any thread.
*/
class DeviceProgress final
{
public:
    DeviceProgress() = default;

    struct Counts
    {
        juce::int64 frames = 0, blocks = 0;
        juce::int64 busyNanoseconds = 0;    // spent inside the player's callbacks
        int startsAndStops = 0;             // changes whenever a device starts or stops
        bool running = false;               // started and not stopped since
    };

    /** Audio thread: made first thing in a device callback, gone as it returns; counts the
        block and the time the callback took. */
    class Block final
    {
    public:
        Block (DeviceProgress& progressToCount, int numSamplesToCount) noexcept
            : progress (progressToCount), numSamples (numSamplesToCount), start (Clock::now())
        {
        }

        ~Block() noexcept
        {
            progress.blockPlayed (numSamples, std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count());
        }

    private:
        DeviceProgress& progress;
        const int numSamples;
        const std::chrono::steady_clock::time_point start;

        JUCE_DECLARE_NON_COPYABLE (Block)
    };

    /** Message thread, before the device's first callback. */
    void deviceStarted() noexcept   { running.store (true);  startsAndStops.fetch_add (1); }

    /** Message thread, after the device's last callback, or once it went away without stopping. */
    void deviceStopped() noexcept   { running.store (false); startsAndStops.fetch_add (1); }

    Counts read() const noexcept
    {
        return { frames.load (std::memory_order_relaxed), blocks.load (std::memory_order_relaxed),
                 busyNanoseconds.load (std::memory_order_relaxed), startsAndStops.load(), running.load() };
    }

private:
    using Clock = std::chrono::steady_clock;

    // Audio thread, the only writer.
    void blockPlayed (int numSamples, juce::int64 nanoseconds) noexcept
    {
        frames.store (frames.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
        blocks.store (blocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        busyNanoseconds.store (busyNanoseconds.load (std::memory_order_relaxed) + nanoseconds, std::memory_order_relaxed);
    }

    std::atomic<juce::int64> frames { 0 }, blocks { 0 }, busyNanoseconds { 0 };
    std::atomic<int> startsAndStops { 0 };
    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProgress)
};
