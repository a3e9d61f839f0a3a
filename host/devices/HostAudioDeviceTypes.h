// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The device types the host gives its manager: the framework's own and PipeWire (where a server
    answers), each behind a BoundedScanDeviceType, so that no scan holds the message thread for
    long. Message thread.
*/
namespace HostAudioDeviceTypes
{
    /** Adds the framework's types and the host's own after them, before the manager is
        initialised; the framework's first scans start at once, together.
        With no saved setup (noSavedSetup) a PipeWire type that lists outputs becomes the current
        type, so that the manager opens its default output first: on a PipeWire desktop the
        framework's ALSA default would reach the same server through a resampling plug-in. */
    void addTo (juce::AudioDeviceManager& manager, bool noSavedSetup);

    /** A new, unscanned object of one of the host's own types, or nothing for another name; for
        whoever needs a type object apart from the manager's (the reconnector's probe). */
    std::unique_ptr<juce::AudioIODeviceType> create (const juce::String& typeName);
}
