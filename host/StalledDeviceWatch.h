// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

//==============================================================================
/**
    Notices a device that stopped working without saying so. The framework's ALSA device, when
    the sound server behind it goes away, keeps reading as open and playing while its thread
    spins (blocks come far faster than real time), has ended (no blocks), or waits in the driver
    (no blocks); it never tells the device manager.

    The watch is one more audio callback of the manager: it counts the frames of every block
    (audio thread: atomics only; it writes silence, which the manager mixes in). A timer on the message
    thread compares the frames counted over the last stallWindowMs with the time that passed; a
    started device of a watched type that plays nothing, or more than four times its rate, over
    that window is stalled, and onStalled is called once (message thread), again only after a
    device has started afresh.
*/
class StalledDeviceWatch final : private juce::AudioIODeviceCallback,
                                 private juce::Timer
{
public:
    /** Watches the manager's devices of the given types from now on; the manager must outlive
        this object. */
    StalledDeviceWatch (juce::AudioDeviceManager& manager, juce::StringArray watchedTypeNames,
                        std::function<void()> onStalled);
    ~StalledDeviceWatch() override;

    static constexpr int stallWindowMs = 400;
    static constexpr int checkIntervalMs = 100;

private:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void timerCallback() override;

    juce::AudioDeviceManager& manager;
    const juce::StringArray watchedTypeNames;
    std::function<void()> onStalled;

    // Audio thread writes, message thread reads.
    std::atomic<juce::int64> framesPlayed { 0 };
    std::atomic<int> starts { 0 };
    std::atomic<bool> running { false };

    // Message thread: where the window began, and for which start of the device.
    int startSeen = -1;
    double windowStartMs = 0.0;
    juce::int64 windowStartFrames = 0;
    bool reported = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StalledDeviceWatch)
};
