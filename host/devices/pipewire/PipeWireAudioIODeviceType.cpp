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
        juce::StringArray sinkDescriptions, sinkNodeNames;
        juce::StringArray sourceDescriptions, sourceNodeNames;

        // Called on the client's loop thread, once for each global, while scanForDevices() waits
        // inside sync(). The waiting thread has given up the loop's lock by then, so the two never
        // touch the scan at the same time.
        static void global (void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props)
        {
            auto& scan = *static_cast<RegistryScan*> (data);

            if (props == nullptr)
                return;

            // The session manager publishes the desktop's default sink in the "default" metadata.
            if (std::strcmp (type, PW_TYPE_INTERFACE_Metadata) == 0)
            {
                const char* name = spa_dict_lookup (props, PW_KEY_METADATA_NAME);
                // The flag is only ever set, never cleared: the server can announce other metadata
                // objects after "default", and their names must not undo the match.
                scan.sessionManagerRuns |= (name != nullptr && std::strcmp (name, "default") == 0);
                return;
            }

            if (std::strcmp (type, PW_TYPE_INTERFACE_Node) != 0)
                return;

            const char* mediaClass = spa_dict_lookup (props, PW_KEY_MEDIA_CLASS);
            const char* nodeName = spa_dict_lookup (props, PW_KEY_NODE_NAME);

            // A node without a class can't be sorted, and one without a name can't be targeted by
            // a stream, so neither is listed.
            if (mediaClass == nullptr || nodeName == nullptr)
                return;

            const char* description = spa_dict_lookup (props, PW_KEY_NODE_DESCRIPTION);
            const juce::String shown (description != nullptr ? description : nodeName);

            if (std::strcmp (mediaClass, "Audio/Sink") == 0)
            {
                // Both arrays grow together, so that one index finds a sink's description and its
                // node name.
                scan.sinkDescriptions.add (shown);
                scan.sinkNodeNames.add (nodeName);
            }
            else if (std::strcmp (mediaClass, "Audio/Source") == 0 || std::strcmp (mediaClass, "Audio/Source/Virtual") == 0)
            {
                scan.sourceDescriptions.add (shown);
                scan.sourceNodeNames.add (nodeName);
            }
        }
    };
}

//==============================================================================
PipeWireAudioIODeviceType::PipeWireAudioIODeviceType() : juce::AudioIODeviceType (typeName) {}

PipeWireAudioIODeviceType::~PipeWireAudioIODeviceType() = default;

void PipeWireAudioIODeviceType::scanForDevices()
{
    // Everything is cleared before connecting, so a scan that fails leaves empty lists rather than
    // devices of a server that has gone.
    answered = false;
    outputNames.clear();
    targetNames.clear();
    inputNames.clear();
    inputTargetNames.clear();
    inputIsMonitor.clear();

    PipeWireClient client ("PipeWire scan", false);

    if (! client.connect())
        return;

    RegistryScan scan;
    pw_registry_events events {};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = RegistryScan::global;
    spa_hook hook {};

    {
        // The registry calls need the loop's lock. It is declared after the client, so it is
        // released before the client's destructor stops the loop.
        PipeWireClient::ScopedLock lock (client);
        auto* registry = pw_core_get_registry (client.getCore(), PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener (registry, &hook, &events, &scan);

        // Every global is announced before the answer to a round trip sent after the registry.
        answered = client.sync (2000);

        // The hook and the scan live on this stack frame, so the listener goes, still under the
        // lock, before they do.
        spa_hook_remove (&hook);
        pw_proxy_destroy (reinterpret_cast<pw_proxy*> (registry));
    }

    // When the server reported no usable rate, the one from the last scan stays, or 48000 if there
    // was none.
    if (client.getGraphRate() > 0)
        graphRate = client.getGraphRate();

    // Without a session manager the lists stay empty while serverAnswered() still returns true,
    // which lets a caller tell the two cases apart.
    if (! answered || ! scan.sessionManagerRuns)
        return;

    // The default entry goes in first because getDefaultDeviceIndex() returns 0 for any list that
    // isn't empty.
    outputNames.add (defaultOutputName);
    targetNames.add ({});

    // Two nodes may share a description; the player sees them apart.
    const auto addDistinct = [] (juce::StringArray& names, juce::String name, const juce::String& nodeName)
    {
        // Only the later of two equal names is changed: sinks "Speakers" with nodes "a" and "b"
        // become "Speakers" and "Speakers (b)".
        if (names.contains (name))
            name << " (" << nodeName << ")";

        names.add (name);
    };

    for (int i = 0; i < scan.sinkDescriptions.size(); ++i)
    {
        addDistinct (outputNames, scan.sinkDescriptions[i], scan.sinkNodeNames[i]);
        targetNames.add (scan.sinkNodeNames[i]);
    }

    inputNames.add (defaultInputName);
    inputTargetNames.add ({});
    inputIsMonitor.add (false);

    for (int i = 0; i < scan.sourceDescriptions.size(); ++i)
    {
        addDistinct (inputNames, scan.sourceDescriptions[i], scan.sourceNodeNames[i]);
        inputTargetNames.add (scan.sourceNodeNames[i]);
        inputIsMonitor.add (false);
    }

    // A monitor is targeted by its sink's own node name, so only the flag tells it from a source.
    // With two sources and one sink, the default is input 0, the sources are 1 and 2, and the
    // monitor is 3.
    for (int i = 0; i < scan.sinkDescriptions.size(); ++i)
    {
        addDistinct (inputNames, "Monitor of " + scan.sinkDescriptions[i], scan.sinkNodeNames[i]);
        inputTargetNames.add (scan.sinkNodeNames[i]);
        inputIsMonitor.add (true);
    }
}

juce::StringArray PipeWireAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int PipeWireAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return (forInput ? inputNames : outputNames).isEmpty() ? -1 : 0;
}

int PipeWireAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // The cast gives null both for a null device and for one of another class; the next test
    // separates them.
    const auto* ours = dynamic_cast<PipeWireAudioIODevice*> (device);

    // A device standing in for one of ours goes by its output's name.
    if (ours == nullptr)
        return device == nullptr || asInput ? -1 : outputNames.indexOf (device->getName());

    return asInput ? inputNames.indexOf (ours->getInputName()) : outputNames.indexOf (ours->getOutputName());
}

juce::AudioIODevice* PipeWireAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    // Names are matched against the last scan's lists, so scanForDevices() must have run first. An
    // unknown or empty choice gives -1 and leaves that side of the endpoints unset.
    const auto output = outputNames.indexOf (outputDeviceName);
    const auto input = inputNames.indexOf (inputDeviceName);

    if (output < 0 && input < 0)
        return nullptr;

    PipeWireAudioIODevice::Endpoints endpoints;

    if (output >= 0)
    {
        endpoints.outputName = outputNames[output];
        endpoints.outputNodeName = targetNames[output];
    }

    if (input >= 0)
    {
        endpoints.inputName = inputNames[input];
        endpoints.inputNodeName = inputTargetNames[input];
        endpoints.inputIsSinkMonitor = inputIsMonitor[input];
    }

    // The caller owns the new device.
    return new PipeWireAudioIODevice (endpoints, graphRate);
}
