// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerAttachment.h"

PlayerAttachment::PlayerAttachment (juce::AudioDeviceManager& m, TavimorPluginProcessorPlayer& p,
                                    juce::AudioProcessor* instrument)
    : manager (m), player (p), hearsOnScreenKeyboard (instrument != nullptr)
{
    JUCE_ASSERT_MESSAGE_THREAD

    player.setProcessor (instrument);
    manager.addAudioCallback (&player);
    manager.addMidiInputDeviceCallback ({}, &player);

    if (hearsOnScreenKeyboard)
        player.keyboardState.addListener (player.getOnScreenNoteListener());
}

PlayerAttachment::~PlayerAttachment()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Once off the device no device thread calls the player, so it lets go of the instrument
    // with nothing playing it.
    manager.removeMidiInputDeviceCallback ({}, &player);
    manager.removeAudioCallback (&player);

    if (hearsOnScreenKeyboard)
        player.keyboardState.removeListener (player.getOnScreenNoteListener());

    player.setProcessor (nullptr);
}
