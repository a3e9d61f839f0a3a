// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

//==============================================================================
/**
    How far the running device has got with the player: the blocks and frames it has asked the
    player for, and each time a device started or stopped under it. The stall watch judges from
    these, on the message thread, whether the device still plays, so that it needs no callback of
    its own on the device.

    Threads: the player calls blockPlayed() on the audio thread, the only thread that writes the
    counts (a plain load and store each: no locked instruction, nothing that waits), and
    deviceStarted() / deviceStopped() on the message thread; read() on any thread.
*/
class DeviceProgress final
{
public:
    DeviceProgress() = default;

    struct Counts
    {
        juce::int64 frames = 0, blocks = 0;
        int startsAndStops = 0;     // changes whenever a device starts or stops
        bool running = false;       // started and not stopped since
    };

    /** Audio thread, once per callback. */
    void blockPlayed (int numSamples) noexcept
    {
        frames.store (frames.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);
        blocks.store (blocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    /** Message thread, before the device's first callback. */
    void deviceStarted() noexcept   { running.store (true);  startsAndStops.fetch_add (1); }

    /** Message thread, after the device's last callback, or once it went away without stopping. */
    void deviceStopped() noexcept   { running.store (false); startsAndStops.fetch_add (1); }

    Counts read() const noexcept
    {
        return { frames.load (std::memory_order_relaxed), blocks.load (std::memory_order_relaxed),
                 startsAndStops.load(), running.load() };
    }

private:
    std::atomic<juce::int64> frames { 0 }, blocks { 0 };
    std::atomic<int> startsAndStops { 0 };
    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProgress)
};
