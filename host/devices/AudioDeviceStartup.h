// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The first opening of the audio device, from the setup saved by the last run or, with none,
    from the framework's defaults. Message thread (asserted in Debug builds), once, before the
    main window is shown; and again where the stall watch left a device behind.
*/
namespace AudioDeviceStartup
{
    /** Initialises the manager for no inputs and two outputs from the saved state (may be null);
        a saved device that cannot be opened gives way to the default device.

        With no setup to restore, the framework opens the default device of the first device type
        that lists any, and gives up when that fails. On a desktop ALSA comes first and lists its
        plug-ins even when its default cannot open (a JACK server holds the card, a sound server
        is not running), while another type would play. So the default device of every other
        type that lists devices is tried, in the framework's order, and the first that opens is
        kept as the framework's own default choice (not an explicit setup). A saved setup that
        could not be opened is the user's choice: the caller asks again.

        Returns whether a device is open. With none, the type the framework chose stays current,
        so that the device dialog offers it, as it would have. */
    bool openSavedOrDefaultDevice (juce::AudioDeviceManager& manager, const juce::XmlElement* savedState);

    /** Opens the default device of the first type, in the framework's order, that lists devices
        and is not typeToSkip, as the framework's own default choice (not an explicit setup).
        Returns whether one opened; with none, the last type tried stays current. For a device of
        typeToSkip that was left behind (its thread did not return): that type is not tried again. */
    bool openDefaultOfAnotherType (juce::AudioDeviceManager& manager, const juce::String& typeToSkip);

    /** With no saved setup the framework opens ALSA at the first rate it lists from 44100 Hz on,
        with 512-frame periods, four of them: a desktop's sound server (PipeWire, PulseAudio),
        running at 48000 Hz, then resamples, and a note takes about 45 ms to sound. So a default
        ALSA device is set to 48000 Hz when it lists that rate, and to the largest block it lists
        up to 256 frames (else its smallest): four periods of 256 frames are about 21 ms. At 128
        frames PulseAudio stalls for seconds at a time. */
    void preferDesktopFormat (juce::AudioDeviceManager& manager);

    constexpr double desktopSampleRate = 48000.0;
    constexpr int largestDefaultBufferSize = 256;
}
