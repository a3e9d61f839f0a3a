// SPDX-License-Identifier: GPL-3.0-or-later
#include "TavimorPluginProcessorPlayer.h"

namespace
{
    // Set while the keyboard state calls its listeners for a note that came from a MIDI device,
    // on that device's thread. The forwarder skips such notes, because the device message itself
    // is queued once by the framework player.
    thread_local bool deliveringDeviceNote = false;

    bool changesKeyboardState (const juce::MidiMessage& message) noexcept
    {
        return message.isNoteOnOrOff() || message.isAllNotesOff();
    }

    // The keyboard state has one entry point that takes its own lock: processNextMidiBuffer. It
    // keeps the listener calls made here apart from listeners being added and removed on the
    // message thread (the on-screen keyboard component, the forwarder). Each MIDI thread reuses
    // one small buffer, so after the first message nothing is allocated here; the messages that
    // reach it are at most three bytes long.
    juce::MidiBuffer& singleMessageBufferForThisThread()
    {
        thread_local juce::MidiBuffer buffer = []
        {
            juce::MidiBuffer b;
            b.ensureSize (64);
            return b;
        }();

        return buffer;
    }
}

//==============================================================================
class TavimorPluginProcessorPlayer::OnScreenNoteForwarder final : public juce::MidiKeyboardState::Listener
{
public:
    explicit OnScreenNoteForwarder (juce::MidiMessageCollector& c) : collector (c) {}

    void handleNoteOn (juce::MidiKeyboardState* state, int channel, int note, float velocity) override
    {
        if (! deliveringDeviceNote)
            collector.handleNoteOn (state, channel, note, velocity);
    }

    void handleNoteOff (juce::MidiKeyboardState* state, int channel, int note, float velocity) override
    {
        if (! deliveringDeviceNote)
            collector.handleNoteOff (state, channel, note, velocity);
    }

private:
    juce::MidiMessageCollector& collector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnScreenNoteForwarder)
};

//==============================================================================
TavimorPluginProcessorPlayer::TavimorPluginProcessorPlayer()
    : juce::AudioProcessorPlayer (false),
      onScreenNotes (std::make_unique<OnScreenNoteForwarder> (getMidiMessageCollector()))
{
    // Until a device starts, the collector has no sample rate. Giving it one now lets notes
    // arrive before any device runs; they age out of the queue after a second, and the first
    // device start resets the collector to the device's rate.
    getMidiMessageCollector().reset (44100.0);
}

TavimorPluginProcessorPlayer::~TavimorPluginProcessorPlayer()
{
    keyboardState.removeListener (onScreenNotes.get());
}

juce::MidiKeyboardState::Listener* TavimorPluginProcessorPlayer::getOnScreenNoteListener() noexcept
{
    return onScreenNotes.get();
}

//==============================================================================
void TavimorPluginProcessorPlayer::handleIncomingMidiMessage (juce::MidiInput* source,
                                                              const juce::MidiMessage& message)
{
    if (changesKeyboardState (message))
    {
        auto& single = singleMessageBufferForThisThread();
        single.clear();
        single.addEvent (message, 0);

        deliveringDeviceNote = true;
        keyboardState.processNextMidiBuffer (single, 0, 1, false);
        deliveringDeviceNote = false;
    }

    juce::AudioProcessorPlayer::handleIncomingMidiMessage (source, message);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TavimorPluginProcessorPlayer::getPosition() const
{
    PositionInfo info;
    info.setBpm (positionInfo.bpm.load (std::memory_order_relaxed));
    info.setTimeSignature (TimeSignature { Transport::timeSigNumerator, Transport::timeSigDenominator });
    info.setTimeInSamples (int64_t { 0 });
    info.setTimeInSeconds (0.0);
    info.setEditOriginTime (0.0);
    info.setPpqPosition (0.0);
    info.setPpqPositionOfLastBarStart (0.0);
    info.setLoopPoints (LoopPoints { 0.0, 0.0 });
    info.setIsPlaying (false);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}
