// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

#include <pthread.h>

//==============================================================================
/**
    How far the running device has got with the player: the blocks and frames it has asked the
    player for, how long the player took for them, and each time a device started or stopped
    under it. The stall watch judges from these, on the message thread, whether the device still
    plays, and the overload watch whether the instrument keeps up with it, so that neither needs a
    callback of its own on the device. The stall watch leaves its verdict here in turn: the
    device's own count of under-runs when it last judged the device to play in real time, and
    whether it found it stalled; the dropout count takes a watched device's under-runs from it, so
    the turns of a thread that spins are not counted as dropouts.

    The hang watchdog (host/supervision) reads them too: a block started and not returned for
    seconds is an instrument stuck in its processing; and the crash handler asks which thread
    plays the blocks.

    Threads: the player counts each block on the audio thread with a Block made for the span of
    its callback, the only writer of the counts (two reads of the monotonic clock, which Linux
    answers without a system call, and a plain load and store of each count: no locked
    instruction, nothing that waits; the player reuses the first for its own block time);
    deviceStarted() / deviceStopped() on the message thread; read() and isAudioThread() on any
    thread; the verdict written and read on the message thread.
*/
class DeviceProgress final
{
public:
    DeviceProgress() = default;

    struct Counts
    {
        juce::int64 frames = 0, blocks = 0;
        juce::int64 busyNanoseconds = 0;    // spent inside the player's callbacks
        juce::int64 blocksStarted = 0;      // one more than blocks while a block plays
        int startsAndStops = 0;             // changes whenever a device starts or stops
        bool running = false;               // started and not stopped since
    };

    /** What the stall watch made of the device started last. */
    struct Verdict
    {
        bool judged = false;                // judged at least once since the start
        bool stalled = false;               // found stalled: what came after xrunsWhilePlaying was no play
        int xrunsWhilePlaying = 0;          // the device's own count when last judged to play in real time
    };

    /** Audio thread: made first thing in a device callback, gone as it returns; counts the
        block and the time the callback took. */
    class Block final
    {
    public:
        Block (DeviceProgress& progressToCount, int numSamplesToCount) noexcept
            : progress (progressToCount), numSamples (numSamplesToCount), start (Clock::now())
        {
            progress.blockStarted();
        }

        /** The callback's start on CLOCK_MONOTONIC, in seconds: the clock the framework's
            high-resolution millisecond counter reads too, so the player takes its block's time
            from here instead of reading the clock again. */
        double startSeconds() const noexcept
        {
            return std::chrono::duration<double> (start.time_since_epoch()).count();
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
    void deviceStarted() noexcept   { verdict = {}; running.store (true);  startsAndStops.fetch_add (1); }

    /** Message thread, after the device's last callback, or once it went away without stopping. */
    void deviceStopped() noexcept   { running.store (false); startsAndStops.fetch_add (1); }

    /** Message thread, by the stall watch: the device played in real time up to now, when its own
        count of under-runs read xruns; or it stalled since the last such verdict. */
    void judgedPlaying (int xruns) noexcept     { verdict.judged = true; verdict.xrunsWhilePlaying = xruns; }
    void judgedStalled() noexcept               { verdict.judged = true; verdict.stalled = true; }

    /** Message thread: the watch's verdict on the device started last (none for a type not watched). */
    Verdict getVerdict() const noexcept         { return verdict; }

    Counts read() const noexcept
    {
        return { frames.load (std::memory_order_relaxed), blocks.load (std::memory_order_relaxed),
                 busyNanoseconds.load (std::memory_order_relaxed), started.load (std::memory_order_relaxed),
                 startsAndStops.load(), running.load() };
    }

    /** Whether `thread` played the last block; any thread, a signal handler's included. */
    bool isAudioThread (pthread_t thread) const noexcept
    {
        return pthread_equal (audioThread.load (std::memory_order_relaxed), thread) != 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Audio thread, the only writer.
    void blockStarted() noexcept
    {
        audioThread.store (pthread_self(), std::memory_order_relaxed);
        started.store (started.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    void blockPlayed (int numSamples, juce::int64 nanoseconds) noexcept
    {
        frames.store (frames.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
        blocks.store (blocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        busyNanoseconds.store (busyNanoseconds.load (std::memory_order_relaxed) + nanoseconds, std::memory_order_relaxed);
    }

    std::atomic<juce::int64> frames { 0 }, blocks { 0 }, busyNanoseconds { 0 }, started { 0 };
    std::atomic<pthread_t> audioThread {};
    static_assert (std::atomic<pthread_t>::is_always_lock_free);
    std::atomic<int> startsAndStops { 0 };
    std::atomic<bool> running { false };

    // Message thread only.
    Verdict verdict;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProgress)
};
