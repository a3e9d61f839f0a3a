// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StalledDeviceWatch.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

//==============================================================================
/**
    Reopens the audio device in use after its server went away and came back.

    A JACK server (PipeWire's included) that stops closes the host's device from the server
    client's own thread; the device manager keeps the dead device as current and stays silent.
    From then on this class is "waiting": a thread of its own asks a device type of the same kind,
    made afresh for each look (the framework's ALSA type lists only what its first scan found),
    every half second, whether the lost device is listed again (a JACK client open, which
    can take a while, or hang while the server's process is stopped: so never on the message
    thread, and the message thread never waits for that thread). Once it is, the dead device is
    closed and the setup that was in use is opened again on the message thread.

    A device of the framework's ALSA type never reports such a loss: its thread spins, ends or
    waits in the driver while the device reads as open. A StalledDeviceWatch notices it within a
    second; the device is then closed (its thread with it) and waited for the same way, reopened
    as soon as it opens again.

    Waiting ends when the device is back, or when the user has chosen another device in the
    meantime. The owner is told each time waiting starts or ends, to tell the player.

    A stalled device whose thread does not come back from its driver when it is closed (a
    GuardedAudioIODevice, left behind) is not waited for: opening it again would leave another
    thread behind. The host goes on without it; where the framework had chosen it, the next type
    that lists devices is opened, as at the first start. The owner is told then too
    (getAbandonedDeviceName()).

    Message thread only, apart from the probe's own thread (asserted in Debug builds where the
    framework could call in on another: the manager's change messages, the stall watch).
*/
class AudioDeviceReconnector final : private juce::ChangeListener,
                                     private juce::AsyncUpdater,
                                     private juce::Timer
{
public:
    /** Watches the manager from now on, and the player that plays on it by its progress; both
        must outlive this object. onWaitingChanged is called on the message thread when waiting
        starts and when it ends, and when a device was left behind. */
    AudioDeviceReconnector (juce::AudioDeviceManager& manager, DeviceProgress& playerProgress,
                            std::function<void()> onWaitingChanged);
    ~AudioDeviceReconnector() override;

    /** True from the loss of the device until it is open again (or another one was chosen). */
    bool isWaiting() const noexcept        { return waiting; }

    /** Closes the current device, which stopped working without saying so, and waits for it
        as for a lost one. Message thread. */
    void treatCurrentDeviceAsLost();

    /** The device types whose devices are watched for a silent stall (see StalledDeviceWatch). */
    static juce::StringArray typesWatchedForStalls()    { return { "ALSA" }; }

    /** The lost device as the player knows it, e.g. "JACK: system"; empty while not waiting. */
    juce::String getLostDeviceName() const;

    /** The last device that was left behind because its thread did not come back from its
        driver (see GuardedAudioIODevice), as getLostDeviceName() names it; empty if none was. */
    juce::String getAbandonedDeviceName() const         { return abandonedDeviceName; }

    /** The watch for a device that stalls without saying so. Message thread. */
    const StalledDeviceWatch& getStalledDeviceWatch() const noexcept    { return *stalledDeviceWatch; }

    /** How often the lost device is looked for while waiting. */
    static constexpr int probeIntervalMs = 500;

private:
    class DeviceProbe;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void checkDevice();
    void startWaiting();
    void stopWaiting();
    void startProbing();
    void reopenLostDevice();
    static void returnFreedMemory();
    void goOnWithout (const juce::String& typeName, const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    bool userChoseAnotherDevice();

    juce::AudioDeviceManager& manager;
    std::function<void()> onWaitingChanged;

    bool waiting = false;
    juce::String lostTypeName;
    juce::AudioDeviceManager::AudioDeviceSetup lostSetup;
    juce::String abandonedDeviceName;

    // Owns its own device type object with its thread; cancelled before anything above goes,
    // and never waited for while its thread may be inside a device scan.
    std::unique_ptr<DeviceProbe> probe;

    // Calls treatCurrentDeviceAsLost from its timer; stopped before anything above goes.
    std::unique_ptr<StalledDeviceWatch> stalledDeviceWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceReconnector)
};
