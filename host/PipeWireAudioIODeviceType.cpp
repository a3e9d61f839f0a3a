// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireAudioIODeviceType.h"

#include "PipeWireAudioIODevice.h"
#include "PipeWireClient.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

namespace
{
    // What one look at the server's registry finds.
    struct RegistryScan
    {
        bool sessionManagerRuns = false;
        // Parallel arrays: index i in both belongs to the same sink, so each sink adds one entry
        // to each.
        juce::StringArray sinkDescriptions, sinkNodeNames;

        // Called by PipeWire for each object the registry announces; data is the RegistryScan
        // handed to pw_registry_add_listener.
        static void global (void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props)
        {
            auto& scan = *static_cast<RegistryScan*> (data);

            if (props == nullptr)
                return;

            // The session manager publishes the desktop's default sink in the "default" metadata.
            if (std::strcmp (type, PW_TYPE_INTERFACE_Metadata) == 0)
            {
                const char* name = spa_dict_lookup (props, PW_KEY_METADATA_NAME);
                // Accumulates with |= because a server can hold several metadata objects: one with
                // another name, announced after "default", must not clear the flag.
                scan.sessionManagerRuns |= (name != nullptr && std::strcmp (name, "default") == 0);
                return;
            }

            if (std::strcmp (type, PW_TYPE_INTERFACE_Node) != 0)
                return;

            const char* mediaClass = spa_dict_lookup (props, PW_KEY_MEDIA_CLASS);
            const char* nodeName = spa_dict_lookup (props, PW_KEY_NODE_NAME);

            if (mediaClass == nullptr || nodeName == nullptr || std::strcmp (mediaClass, "Audio/Sink") != 0)
                return;

            const char* description = spa_dict_lookup (props, PW_KEY_NODE_DESCRIPTION);
            scan.sinkDescriptions.add (description != nullptr ? description : nodeName);
            scan.sinkNodeNames.add (nodeName);
        }
    };
}

//==============================================================================
PipeWireAudioIODeviceType::PipeWireAudioIODeviceType() : juce::AudioIODeviceType (typeName) {}

PipeWireAudioIODeviceType::~PipeWireAudioIODeviceType() = default;

void PipeWireAudioIODeviceType::scanForDevices()
{
    // Cleared before connecting, so a failed connection leaves empty lists and answered false
    // rather than the results of an earlier scan.
    answered = false;
    outputNames.clear();
    targetNames.clear();

    PipeWireClient client ("PipeWire scan", false);

    if (! client.connect())
        return;

    RegistryScan scan;
    pw_registry_events events {};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = RegistryScan::global;
    spa_hook hook {};

    {
        PipeWireClient::ScopedLock lock (client);
        auto* registry = pw_core_get_registry (client.getCore(), PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener (registry, &hook, &events, &scan);

        // Every global is announced before the answer to a round trip sent after the registry.
        answered = client.sync (2000);

        // The hook, the events table and scan live on this stack, so the listener is detached
        // before they go out of scope, and before its proxy is destroyed.
        spa_hook_remove (&hook);
        pw_proxy_destroy (reinterpret_cast<pw_proxy*> (registry));
    }

    // When no rate was reported, the previous value stays in use for createDevice.
    if (client.getGraphRate() > 0)
        graphRate = client.getGraphRate();

    if (! answered || ! scan.sessionManagerRuns)
        return;

    // Entry 0 pairs the default name with an empty target, which the device takes as following the
    // desktop's default sink. getDefaultDeviceIndex relies on this position.
    outputNames.add (defaultOutputName);
    targetNames.add ({});

    for (int i = 0; i < scan.sinkDescriptions.size(); ++i)
    {
        // Two sinks may share a description; the player sees them apart.
        auto name = scan.sinkDescriptions[i];

        // With two sinks described as "Speakers" and node names a and b, the list reads
        // "Speakers", "Speakers (b)". Names must differ because createDevice and getIndexOfDevice
        // find an entry by name alone.
        if (outputNames.contains (name))
            name << " (" << scan.sinkNodeNames[i] << ")";

        outputNames.add (name);
        targetNames.add (scan.sinkNodeNames[i]);
    }
}

juce::StringArray PipeWireAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? juce::StringArray() : outputNames;
}

int PipeWireAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    // The index is 0 even when the last scan left the list empty.
    return forInput ? -1 : 0;
}

int PipeWireAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (device == nullptr || asInput)
        return -1;

    // Gives -1 when the latest scan no longer lists the device's name.
    return outputNames.indexOf (device->getName());
}

juce::AudioIODevice* PipeWireAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    juce::ignoreUnused (inputDeviceName);
    const auto index = outputNames.indexOf (outputDeviceName);

    if (index < 0)
        return nullptr;

    // The caller owns the new device. The same index works in targetNames because scanForDevices
    // fills both lists in step.
    return new PipeWireAudioIODevice (outputDeviceName, targetNames[index], graphRate);
}
