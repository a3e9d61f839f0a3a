// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProgressWindow.h"
#include "host/player/DeviceProgress.h"
#include "host/status/HostNotices.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <optional>

//==============================================================================
/**
    Tells the musician when the instrument needs longer for a block than the block lasts: then
    no device can play it without gaps, whatever its type, and the cure is a larger buffer (or a
    lighter sound), not another device. A heavy instrument at a small buffer is the first trouble
    most players meet; unnamed, it sounds like a broken device.

    A timer on the message thread reads what the player counts (DeviceProgress: the blocks, their
    frames and the time spent in the player's callbacks) and the device's own count of under-runs;
    it adds nothing to the audio thread. Over the last windowMs, the instrument is overloaded when
    its callbacks took at least as long as the frames they made play for, or most of it while the
    device under-ran. The notice goes when the callbacks take clearly less than that again.

    Message thread only. The manager, the progress and the notices must outlive it.
*/
class InstrumentOverloadWatch final : private juce::Timer
{
public:
    InstrumentOverloadWatch (juce::AudioDeviceManager& manager, const DeviceProgress& playerProgress,
                             HostNotices& notices);
    ~InstrumentOverloadWatch() override;

    /** The time the instrument took for a block, and the time a block plays for, on average over
        a window. */
    struct Load
    {
        double busyMsPerBlock = 0.0, periodMsPerBlock = 0.0;

        double share() const noexcept   { return periodMsPerBlock > 0.0 ? busyMsPerBlock / periodMsPerBlock : 0.0; }
    };

    /** The load between two readings of the progress at the given rate; nothing when no block was
        played between them. */
    static std::optional<Load> loadBetween (const DeviceProgress::Counts& from, const DeviceProgress::Counts& to,
                                            double sampleRate);

    /** Whether a load over a window overloads the device, given whether it was overloaded before
        (a notice stays until the instrument keeps up with room to spare) and whether the device
        under-ran in the window. */
    static bool isOverloaded (const Load& load, bool wasOverloaded, bool deviceUnderran) noexcept;

    /** The line the strip shows, e.g. "The instrument needs 7.1 ms for each 5.3 ms block: choose
        a larger buffer in "Options"." */
    static juce::String describe (const Load& load);

    /** How many windows with blocks in them have been judged so far: what a test waits for to
        know that the watch has looked. Message thread. */
    int getNumWindowsJudged() const noexcept    { return windowsJudged; }

    static constexpr int checkIntervalMs = 250;
    static constexpr int windowMs = 1000;

private:
    void timerCallback() override;

    juce::AudioDeviceManager& manager;
    const DeviceProgress& progress;
    HostNotices& notices;

    ProgressWindow window;
    bool overloaded = false;
    int windowsJudged = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentOverloadWatch)
};
