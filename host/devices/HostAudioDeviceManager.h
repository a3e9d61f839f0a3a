// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The framework's device manager with the framework's types, in the framework's order, but for
    one thing: its ALSA devices are guarded (GuardedAudioIODevice), so that closing one whose
    thread waits in a sound server's plug-in for good leaves it behind instead of cancelling the
    thread, which would take the process down. The host's own types are added as before
    (HostAudioDeviceTypes).

    Message thread, as the framework's manager.
*/
class HostAudioDeviceManager final : public juce::AudioDeviceManager
{
public:
    HostAudioDeviceManager() = default;

    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

    /** The type names whose devices are guarded. */
    static juce::StringArray guardedTypeNames()     { return { "ALSA" }; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostAudioDeviceManager)
};
