// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/player/TavimorPluginProcessorPlayer.h"

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The player attached to the audio device, to every enabled MIDI input and, with an instrument,
    to the on-screen keyboard, for as long as this object lives. Without an instrument the player
    plays silence and the on-screen keyboard does not reach it.

    The instrument is given to the player before the device may call it, so the audio thread never
    sees an unprepared instance; when the attachment ends, no device thread calls the player any
    more and the player has let go of the instrument, which may then go.

    Made and deleted on the message thread by the engine, which owns the manager, the player and
    the instrument, and outlives it.
*/
class PlayerAttachment final
{
public:
    PlayerAttachment (juce::AudioDeviceManager& manager, TavimorPluginProcessorPlayer& player,
                      juce::AudioProcessor* instrument);
    ~PlayerAttachment();

private:
    juce::AudioDeviceManager& manager;
    TavimorPluginProcessorPlayer& player;
    const bool hearsOnScreenKeyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayerAttachment)
};
