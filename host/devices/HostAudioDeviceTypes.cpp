// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostAudioDeviceTypes.h"

#if JUCE_LINUX
 #include "AlsaLibMessages.h"
 #include "host/devices/pipewire/PipeWireAudioIODeviceType.h"
#endif

void HostAudioDeviceTypes::addTo (juce::AudioDeviceManager& manager, [[maybe_unused]] bool noSavedSetup)
{
    // The manager makes the framework's types only while it has none: they are asked for first.
    manager.getAvailableDeviceTypes();

   #if JUCE_LINUX
    AlsaLibMessages::install();

    auto pipeWire = std::make_unique<PipeWireAudioIODeviceType>();
    pipeWire->scanForDevices();

    // Where no server answers the type is not offered at all.
    if (! pipeWire->serverAnswered())
        return;

    const auto listsOutputs = ! pipeWire->getDeviceNames (false).isEmpty();
    manager.addAudioDeviceType (std::move (pipeWire));

    if (noSavedSetup && listsOutputs)
        manager.setCurrentAudioDeviceType (PipeWireAudioIODeviceType::typeName, false);
   #endif
}

std::unique_ptr<juce::AudioIODeviceType> HostAudioDeviceTypes::create ([[maybe_unused]] const juce::String& typeName)
{
   #if JUCE_LINUX
    if (typeName == PipeWireAudioIODeviceType::typeName)
        return std::make_unique<PipeWireAudioIODeviceType>();
   #endif

    return {};
}
