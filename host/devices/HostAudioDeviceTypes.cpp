// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostAudioDeviceTypes.h"

#include "BoundedScanDeviceType.h"

#if JUCE_LINUX
 #include "AlsaLibMessages.h"
 #include "host/devices/pipewire/PipeWireAudioIODeviceType.h"
 #include "host/devices/pipewire/PipeWireClient.h"
#endif

namespace
{
    // A new object of one of the framework's types, by the manager's own factory.
    std::unique_ptr<juce::AudioIODeviceType> makeFrameworkType (juce::AudioDeviceManager& manager, const juce::String& name)
    {
        juce::OwnedArray<juce::AudioIODeviceType> types;
        manager.createAudioDeviceTypes (types);

        for (int i = 0; i < types.size(); ++i)
            if (types.getUnchecked (i)->getTypeName() == name)
                return std::unique_ptr<juce::AudioIODeviceType> (types.removeAndReturn (i));

        return {};
    }
}

void HostAudioDeviceTypes::addTo (juce::AudioDeviceManager& manager, [[maybe_unused]] bool noSavedSetup)
{
    // The manager makes the framework's types only while it has none: they are added here first,
    // each behind a bounded scan (every kind of device on Linux may wait on a server), in the
    // framework's order. Their first scans run together; the manager's first look waits for them.
   #if JUCE_LINUX
    PipeWireClient::initialiseLibrary();
   #endif

    juce::OwnedArray<juce::AudioIODeviceType> frameworkTypes;
    manager.createAudioDeviceTypes (frameworkTypes);

    juce::Array<BoundedScanDeviceType*> added;

    while (! frameworkTypes.isEmpty())
    {
        std::unique_ptr<juce::AudioIODeviceType> type (frameworkTypes.removeAndReturn (0));
        const auto name = type->getTypeName();
        auto bounded = std::make_unique<BoundedScanDeviceType> (std::move (type), false,
                                                                [&manager, name] { return makeFrameworkType (manager, name); });
        added.add (bounded.get());
        manager.addAudioDeviceType (std::move (bounded));
    }

   #if JUCE_LINUX
    AlsaLibMessages::install();

    auto pipeWire = std::make_unique<PipeWireAudioIODeviceType>();
    pipeWire->scanForDevices();

    // After PipeWire's own first scan, as before the scans ran apart.
    for (auto* type : added)
        type->startScan();

    // Where no server answers the type is not offered at all.
    if (! pipeWire->serverAnswered())
        return;

    const auto listsOutputs = ! pipeWire->getDeviceNames (false).isEmpty();
    manager.addAudioDeviceType (std::make_unique<BoundedScanDeviceType> (std::move (pipeWire), true, [] {
        return std::make_unique<PipeWireAudioIODeviceType>();
    }));

    if (noSavedSetup && listsOutputs)
        manager.setCurrentAudioDeviceType (PipeWireAudioIODeviceType::typeName, false);
   #else
    for (auto* type : added)
        type->startScan();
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
