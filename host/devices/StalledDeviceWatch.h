// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProgressWindow.h"
#include "host/player/DeviceProgress.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

//==============================================================================
/**
    Notices a device that stopped working without saying so. The framework's ALSA device, when
    the sound server behind it goes away, keeps reading as open and playing while its thread
    spins (blocks come far faster than real time, or, slowed by a sanitizer or a busy machine,
    near it, each write failing and recovered from as an under-run), has ended (no blocks), or
    waits in the driver (no blocks); it never tells the device manager.

    The watch reads what the player counts as it plays (DeviceProgress) and the device's own count
    of under-runs; it adds nothing to the audio thread. A timer on the message thread compares,
    over the last stallWindowMs, the frames played with the time that passed, the under-runs with
    the blocks, and the time the player spent in its callbacks with the time their frames play
    for. A started device of a watched type is judged by the first row that fits:

    | over the window                                   | the device is                            |
    |---------------------------------------------------|------------------------------------------|
    | plays nothing, or more than four times its rate   | stalled: its thread ended, waits or spins |
    | fails nearly every block, the callbacks taking at | playing, for an instrument too heavy for  |
    | least most of the time their frames play for      | the buffer (InstrumentOverloadWatch says) |
    | fails nearly every block                          | stalled: it plays nothing                 |
    | fails a few blocks at most                        | playing, on a loaded machine              |

    For a stalled device, onStalled is called once (message thread), again only after a device
    has started afresh. Each verdict is left in the progress first (DeviceProgress::Verdict), so
    that the player counts as dropouts only the under-runs of a device that played in real time.

    Message thread only (asserted in Debug builds).
*/
class StalledDeviceWatch final : private juce::Timer,
                                 private juce::ChangeListener
{
public:
    /** Watches the manager's devices of the given types from now on, by the progress of the
        player that plays on them; the manager and the progress must outlive this object. */
    StalledDeviceWatch (juce::AudioDeviceManager& manager, DeviceProgress& playerProgress,
                        juce::StringArray watchedTypeNames, std::function<void()> onStalled);
    ~StalledDeviceWatch() override;

    static constexpr int stallWindowMs = 400;

    /** How long a device may take for its first block after a start before it counts as playing
        nothing: an idle sound server's sink wakes only now and then (a null sink of PulseAudio
        every 2 s), and a card or a wireless output resumed from suspend takes its time. Judged by
        the one window instead, such a device was closed before it ever played, again and again. */
    static constexpr int firstBlockGraceMs = 3000;
    static constexpr int checkIntervalMs = 100;

    /** Whether the timer runs: only while the manager's device is of a watched type (the manager
        broadcasts each change of its device), so that a host on any other kind of device has no
        timer of this watch waking it. */
    bool isWatching() const noexcept    { return isTimerRunning(); }

    /** How many windows of a started device have been judged so far, stalled or not: what a
        test waits for to know that the watch has looked. Message thread. */
    int getNumWindowsJudged() const noexcept     { return windowsJudged; }

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void followDeviceType();
    bool isStalled (juce::AudioIODevice&, const DeviceProgress::Counts&, double elapsedMs, int xruns) const;

    juce::AudioDeviceManager& manager;
    DeviceProgress& progress;
    const juce::StringArray watchedTypeNames;
    std::function<void()> onStalled;

    // When the device started, and where the window began.
    double startMs = 0.0;
    ProgressWindow window;
    bool reported = false;
    int windowsJudged = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StalledDeviceWatch)
};
