// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostAudioDeviceTypes.h"

#include "PipeWireAudioIODeviceType.h"

void HostAudioDeviceTypes::addTo (juce::AudioDeviceManager& manager, bool noSavedSetup)
{
    // The manager makes the framework's types only while it has none: they are asked for first.
    manager.getAvailableDeviceTypes();

    auto pipeWire = std::make_unique<PipeWireAudioIODeviceType>();
    pipeWire->scanForDevices();

    // Where no server answers the type is not offered at all.
    if (! pipeWire->serverAnswered())
        return;

    const auto listsOutputs = ! pipeWire->getDeviceNames (false).isEmpty();
    manager.addAudioDeviceType (std::move (pipeWire));

    if (noSavedSetup && listsOutputs)
        manager.setCurrentAudioDeviceType (PipeWireAudioIODeviceType::typeName, false);
}

std::unique_ptr<juce::AudioIODeviceType> HostAudioDeviceTypes::create (const juce::String& typeName)
{
    if (typeName == PipeWireAudioIODeviceType::typeName)
        return std::make_unique<PipeWireAudioIODeviceType>();

    return {};
}
