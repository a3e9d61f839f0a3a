// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceProgress.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <optional>

//==============================================================================
/**
    Counts the blocks the listener lost over a run: the device's own count of under- and overruns
    where it keeps one (ALSA does), and the callbacks that came more than a period after their
    block was due by the block clock (a device that keeps no count, or a stall that the device
    bridged by playing ahead from its buffer).

    One lost block usually shows in both; per device run the larger of the two counts is taken,
    so a dropout is not counted twice.

    Only a device playing in real time drops out: for a device the stall watch judges, its
    under-runs count as far as the watch last found it playing (DeviceProgress::Verdict). The
    thread of a device that stalled may have spun through thousands of failed writes, each an
    under-run by the device's count, before the watch closed it; they are none of the music's.

    The player owns one. Threads: deviceStarted(), deviceStopped() and the readers on the message
    thread (asserted in Debug builds); lateCallback() on the audio thread (one relaxed atomic
    increment).
*/
class DropoutCount final
{
public:
    DropoutCount() = default;

    /** Message thread, before the device's first callback. The device outlives deviceStopped(). */
    void deviceStarted (juce::AudioIODevice& device);

    /** Message thread, after the device's last callback; with the stall watch's verdict on it. */
    void deviceStopped (const DeviceProgress::Verdict&);

    /** Message thread, after the device's last callback, for a device that stopped on its own
        thread and may be gone by now: its count of under- and overruns as read when it stopped. */
    void deviceStoppedWith (int deviceXRunCount, const DeviceProgress::Verdict&);

    /** Message thread: the device went away without stopping (a server that vanished, a stalled
        device the host closed), and may be deleted already: its own count is not asked again,
        only what the stall watch last read of it. */
    void deviceLost (const DeviceProgress::Verdict&);

    /** Audio thread: a callback more than a period after its block was due. */
    void lateCallback() noexcept { lateInThisRun.fetch_add (1, std::memory_order_relaxed); }

    /** Message thread: dropouts since the player was made, the running device's so far included
        (a watched device's as far as the watch last judged it). */
    std::uint64_t getNumDropouts (const DeviceProgress::Verdict&) const;

    /** Message thread: seconds that devices have played, the running one's so far included. */
    double getSecondsPlayed() const;

    /** Message thread, as the owner goes: "N dropouts in M minutes at F frames" for the whole
        run, or nothing when there were none. F is the block size of the device that played last.
        A device never said to have stopped may be gone by now: only its late callbacks count,
        and the under-runs the stall watch read. */
    juce::String describeAtEnd (const DeviceProgress::Verdict&) const;

private:
    std::uint64_t dropoutsOfThisRun (std::optional<int> deviceXRuns) const;
    void endRun (std::optional<int> deviceXRuns);

    // The device's count as far as it played in real time (see the class's comment).
    static std::optional<int> xrunsWhilePlaying (std::optional<int> deviceReading, const DeviceProgress::Verdict&,
                                                 bool judgedSoFar);

    juce::AudioIODevice* device = nullptr;
    int xrunsAtStart = 0;
    double startedAtSeconds = 0.0;
    int blockSize = 0;

    std::uint64_t earlierDropouts = 0;
    double earlierSeconds = 0.0;
    std::atomic<std::uint64_t> lateInThisRun { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropoutCount)
};
