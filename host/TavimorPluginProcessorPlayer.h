// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioBlockClock.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

//==============================================================================
/**
    The framework's processor player, extended with the host's play head and with the keyboard
    state that the on-screen keyboard shows and plays.

    Threads:
    - message thread: construction, destruction, tempo writes, processor and listener changes;
    - audio device thread: the device callbacks, and getPosition() from inside the hosted
      plug-in's processing;
    - MIDI input threads: handleIncomingMidiMessage().

    Every message from a MIDI device reaches the plug-in exactly once, in arrival order; the
    keyboard state only follows the notes so that the on-screen keyboard can light them. Notes
    played on the on-screen keyboard reach the plug-in through getOnScreenNoteListener(), which
    the owner attaches to keyboardState while a plug-in is loaded.

    Device MIDI is placed by its time stamp: a message stamped while block n was being played
    out reaches the plug-in in block n + 1, at the sample offset its stamp gives (one block of
    latency, no jitter beyond rounding). The framework player's collector cannot do this, since
    it squeezes or shifts events whenever callbacks jitter, so the player replaces the framework's
    device callback with its own.

    The plug-in is never handed more samples than it was prepared for: when a device delivers a
    larger block than it announced (a JACK server's period changed under a running host), the
    block is played in chunks of the prepared size, with its MIDI split by sample position.

    After a device has started, nothing on the audio or MIDI threads allocates, and the only locks
    taken there are the framework's own (see tests/realtime). The player plays single precision
    only, and sends no MIDI output.
*/
class TavimorPluginProcessorPlayer final : public juce::AudioProcessorPlayer,
                                           public juce::AudioPlayHead
{
public:
    TavimorPluginProcessorPlayer();
    ~TavimorPluginProcessorPlayer() override;

    //==============================================================================
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;

    juce::Optional<PositionInfo> getPosition() const override;

    //==============================================================================
    /** The listener that forwards notes played on the on-screen keyboard (keyboardState.noteOn /
        noteOff on the message thread) into the player's MIDI queue, beside device MIDI. Notes
        that the state learns from MIDI devices are not forwarded: the device message itself is
        queued.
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

    /** Seconds on the clock that stamps MIDI input: the framework's high-resolution millisecond
        counter, which the MIDI devices stamp with. Read on the audio thread and in
        audioDeviceAboutToStart(); tests that play blocks in virtual time replace it before a
        device starts.
    */
    double (*stampClock)() noexcept = [] () noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; };

private:
    class OnScreenNoteForwarder;
    class DeviceMidiQueue;

    juce::CriticalSection& frameworkLock() noexcept;
    void collectBlockMidi (int numSamples, double blockStartSeconds) noexcept;
    void renderChunk (juce::AudioProcessor&, juce::MidiBuffer&,
                      const float* const* inputs, int numInputs,
                      float* const* outputs, int numOutputs,
                      int startSample, int numSamples) noexcept;

    // Channels the audio path can hand a plug-in without allocating: the framework's buffer keeps
    // this many channel pointers in place.
    static constexpr int maxChannels = 31;

    std::unique_ptr<DeviceMidiQueue> deviceMidi;
    std::unique_ptr<OnScreenNoteForwarder> onScreenNotes;

    // Audio thread, and the message thread in audioDeviceAboutToStart() before any callback
    // runs; all sized there or in the constructor, so the callback never allocates.
    double sampleRate = 0.0;
    int preparedBlockSize = 0;
    double previousBlockStartSeconds = 0.0;
    AudioBlockClock blockClock;
    juce::MidiBuffer blockMidi, chunkMidi;
    juce::AudioBuffer<float> spareChannels;
    std::array<float*, (size_t) maxChannels> channelPointers {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavimorPluginProcessorPlayer)
};
