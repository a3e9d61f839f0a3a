// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    A device that closed itself under the host. A JACK server (PipeWire's included) that goes away
    closes the host's device from the server client's own thread; the device manager keeps the dead
    device as current, and setting the same setup again does nothing while it is there.

    The reconnector and the device dialog both ask and close it here. Message thread (asserted in
    Debug builds where the manager is touched).
*/
namespace DeadAudioDevice
{
    /** Whether the device is there but no longer open, although nobody closed it. */
    bool isDead (juce::AudioIODevice* device);

    /** Whether the manager's current device is dead. */
    bool isCurrent (juce::AudioDeviceManager& manager);

    /** Closes the manager's current device if it is dead, so that choosing or reopening its setup
        opens a new one. The chosen setup stays, so it is still the one stored. Returns whether a
        dead device was closed. */
    bool closeIfCurrent (juce::AudioDeviceManager& manager);
}
