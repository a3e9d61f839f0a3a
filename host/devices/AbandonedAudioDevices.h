// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

//==============================================================================
/**
    Devices the host went on without, because their thread did not come back (it waits inside a
    driver or a sound server's plug-in for good). Closing such a device would wait for its thread
    and then cancel it, which takes the whole process down; so the device, its thread and the
    callback that thread calls are kept here, never closed and never deleted, for the rest of the
    run. The process ends without running static destructors once any was kept (see app/Main.cpp),
    since those would tear down what the kept thread may still use.

    keep() on whichever thread closes the device (the message thread); count() on any thread.
*/
namespace AbandonedAudioDevices
{
    /** Takes the device and the callback its thread holds, for good. */
    void keep (std::unique_ptr<juce::AudioIODevice> device, std::shared_ptr<juce::AudioIODeviceCallback> callback);

    /** How many devices were left behind in this run. */
    int count() noexcept;
}
