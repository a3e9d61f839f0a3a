// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

#include <pthread.h>

//==============================================================================
/**
    How far the running device has got with the player: the blocks and frames it has asked the
    player for, and each time a device started or stopped under it. The stall watch judges from
    these, on the message thread, whether the device still plays, so that it needs no callback of
    its own on the device.

    The hang watchdog (host/supervision) reads them too: a block started and not returned for
    seconds is an instrument stuck in its processing, and the thread that plays it is named in a
    crash report.

    Threads: the player calls blockPlayed() and blockReturned() on the audio thread, the only
    thread that writes the counts (a plain load and store each: no locked instruction, nothing
    that waits), and
    deviceStarted() / deviceStopped() on the message thread; read() on any thread.
*/
class DeviceProgress final
{
public:
    DeviceProgress() = default;

    struct Counts
    {
        juce::int64 frames = 0, blocks = 0;
        juce::int64 blocksReturned = 0;  // blocks - blocksReturned is 1 while a block plays
        int startsAndStops = 0;     // changes whenever a device starts or stops
        bool running = false;       // started and not stopped since
    };

    /** Audio thread, once per callback. */
    void blockPlayed (int numSamples) noexcept
    {
        audioThread.store (pthread_self(), std::memory_order_relaxed);
        frames.store (frames.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
        blocks.store (blocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    /** Audio thread, as the callback returns. */
    void blockReturned() noexcept
    {
        returned.store (returned.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    /** The thread that played the last block; any thread, a signal handler's included. */
    bool isAudioThread (pthread_t thread) const noexcept
    {
        return pthread_equal (audioThread.load (std::memory_order_relaxed), thread) != 0;
    }

    /** Message thread, before the device's first callback. */
    void deviceStarted() noexcept   { running.store (true);  startsAndStops.fetch_add (1); }

    /** Message thread, after the device's last callback, or once it went away without stopping. */
    void deviceStopped() noexcept   { running.store (false); startsAndStops.fetch_add (1); }

    Counts read() const noexcept
    {
        return { frames.load (std::memory_order_relaxed), blocks.load (std::memory_order_relaxed),
                 returned.load (std::memory_order_relaxed), startsAndStops.load(), running.load() };
    }

private:
    std::atomic<juce::int64> frames { 0 }, blocks { 0 }, returned { 0 };
    std::atomic<pthread_t> audioThread {};
    static_assert (std::atomic<pthread_t>::is_always_lock_free);
    std::atomic<int> startsAndStops { 0 };
    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProgress)
};
