// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The device types the host adds to the framework's own (PipeWire where a server answers).
    Message thread.
*/
namespace HostAudioDeviceTypes
{
    /** Adds the host's own types after the framework's, before the manager is initialised.
        With no saved setup (noSavedSetup) a PipeWire type that lists outputs becomes the current
        type, so that the manager opens its default output first: on a PipeWire desktop the
        framework's ALSA default would reach the same server through a resampling plug-in. */
    void addTo (juce::AudioDeviceManager& manager, bool noSavedSetup);

    /** A new, unscanned object of one of the host's own types, or nothing for another name; for
        whoever needs a type object apart from the manager's (the reconnector's probe). */
    std::unique_ptr<juce::AudioIODeviceType> create (const juce::String& typeName);
}
