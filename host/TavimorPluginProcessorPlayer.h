// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

//==============================================================================
/**
    The framework's processor player, extended with the host's play head and with the keyboard
    state that the on-screen keyboard shows and plays.

    Threads:
    - message thread: construction, destruction, tempo writes, processor and listener changes;
    - audio device thread: the inherited device callbacks, and getPosition() from inside the
      hosted plug-in's processing;
    - MIDI input threads: handleIncomingMidiMessage().

    Every message from a MIDI device reaches the plug-in exactly once, in arrival order and with
    its own time stamp; the keyboard state only follows the notes so that the on-screen keyboard
    can light them. Notes played on the on-screen keyboard reach the plug-in through
    getOnScreenNoteListener(), which the owner attaches to keyboardState while a plug-in is loaded.
*/
class TavimorPluginProcessorPlayer final : public juce::AudioProcessorPlayer,
                                           public juce::AudioPlayHead
{
public:
    TavimorPluginProcessorPlayer();
    ~TavimorPluginProcessorPlayer() override;

    //==============================================================================
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    juce::Optional<PositionInfo> getPosition() const override;

    //==============================================================================
    /** The listener that forwards notes played on the on-screen keyboard (keyboardState.noteOn /
        noteOff on the message thread) into the player's MIDI collector. Notes that the state
        learns from MIDI devices are not forwarded: the device message itself is queued.
    */
    juce::MidiKeyboardState::Listener* getOnScreenNoteListener() noexcept;

    //==============================================================================
    /** The host's transport: only the tempo changes; the rest describes a 4/4 transport that
        stands still at position zero.

        The tempo is written on the message thread and read on the audio thread. Nothing is
        ordered against it, so relaxed loads and stores of the whole double are enough.
    */
    struct Transport
    {
        std::atomic<double> bpm { 120.0 };

        static constexpr int timeSigNumerator = 4;
        static constexpr int timeSigDenominator = 4;
    };

    Transport positionInfo;
    juce::MidiKeyboardState keyboardState;

private:
    class OnScreenNoteForwarder;

    std::unique_ptr<OnScreenNoteForwarder> onScreenNotes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavimorPluginProcessorPlayer)
};
