// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GuardedAudioIODevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    Another device type (the framework's ALSA type) under its own name, whose devices are each
    wrapped in a GuardedAudioIODevice: closed only when their thread has come back, else left
    behind. It lists, scans and chooses as the wrapped type does, and passes its change
    notifications on.

    Message thread, as any device type of the manager; a type object of its own may be scanned
    on another thread (the reconnector's probe), as the wrapped type may.
*/
class GuardedAudioDeviceType final : public juce::AudioIODeviceType,
                                     private juce::AudioIODeviceType::Listener
{
public:
    explicit GuardedAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToWrap,
                                     int threadGoneAfterMs = GuardedAudioIODevice::defaultThreadGoneAfterMs);
    ~GuardedAudioDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    void audioDeviceListChanged() override;

    const std::unique_ptr<juce::AudioIODeviceType> wrapped;
    const int threadGoneAfterMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuardedAudioDeviceType)
};
