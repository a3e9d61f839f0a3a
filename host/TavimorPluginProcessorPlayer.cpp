// SPDX-License-Identifier: GPL-3.0-or-later
#include "TavimorPluginProcessorPlayer.h"

#include <cmath>
#include <cstring>

namespace
{
    // Set while the keyboard state calls its listeners for a note that came from a MIDI device,
    // on that device's thread. The forwarder skips such notes, because the device message itself
    // is queued once, with its own time stamp.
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

    // The framework player's lock orders its processor changes (setProcessor, message thread)
    // against the device callback. The player replaces that callback, so it must take the same
    // lock, which the framework keeps private; an explicit instantiation is the one standard way
    // to name a private member. The framework is pinned (Debian's 7.0.5), and a change to the
    // member stops the build rather than the sound.
    struct FrameworkPlayerLock
    {
        using Type = juce::CriticalSection juce::AudioProcessorPlayer::*;
        friend Type memberPointer (FrameworkPlayerLock) noexcept;
    };

    template <typename Tag, typename Tag::Type member>
    struct ExposeMember
    {
        friend typename Tag::Type memberPointer (Tag) noexcept { return member; }
    };

    template struct ExposeMember<FrameworkPlayerLock, &juce::AudioProcessorPlayer::lock>;

    // Storage sized once, before any device runs: the largest MIDI a block can carry, the whole
    // queue's worth.
    constexpr size_t blockMidiBytes = 160 * 1024;
}

//==============================================================================
/**
    Device MIDI (and on-screen notes) on its way from the MIDI input threads to the audio thread: a bounded, lock-free
    queue of fixed slots with any number of producers and one consumer (after Vyukov's bounded
    queue). A message takes as many consecutive slots as its bytes need, so system exclusive
    messages pass whole. When the queue is full, new messages are dropped rather than waited for.

    The consumer is the audio callback, or the message thread in audioDeviceAboutToStart(), when
    no callback can run.
*/
class TavimorPluginProcessorPlayer::DeviceMidiQueue final
{
public:
    DeviceMidiQueue()
    {
        for (size_t i = 0; i < numSlots; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    bool push (const juce::uint8* data, int numBytes, double timeStamp) noexcept
    {
        const auto needed = (size_t) juce::jmax (1, (numBytes + bytesPerSlot - 1) / bytesPerSlot);

        if (numBytes <= 0 || needed > numSlots)
            return false;

        auto position = writePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            // The consumer frees slots in order, so when the last slot needed is free, all are.
            const auto last = position + needed - 1;
            const auto difference = (std::ptrdiff_t) (slots[last & mask].sequence.load (std::memory_order_acquire) - last);

            if (difference == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + needed, std::memory_order_relaxed))
                    break;
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed);
            }
        }

        auto& head = slots[position & mask];
        head.timeStamp = timeStamp;
        head.numBytes = numBytes;
        head.numSlotsUsed = (int) needed;

        for (size_t i = 0; i < needed; ++i)
        {
            const auto offset = (int) i * bytesPerSlot;
            std::memcpy (slots[(position + i) & mask].bytes.data(), data + offset,
                         (size_t) juce::jmin (bytesPerSlot, numBytes - offset));
        }

        // The head is published last: once the consumer sees it, the whole message is there.
        for (auto i = needed; --i > 0;)
            slots[(position + i) & mask].sequence.store (position + i + 1, std::memory_order_release);

        head.sequence.store (position + 1, std::memory_order_release);
        return true;
    }

    /** Takes messages in order while the next one's time stamp satisfies `accept`, handing each to
        `use (bytes, numBytes, timeStamp)`. */
    template <typename Accept, typename Use>
    void popWhile (Accept&& accept, Use&& use) noexcept
    {
        for (;;)
        {
            auto& head = slots[readPosition & mask];

            if (head.sequence.load (std::memory_order_acquire) != readPosition + 1 || ! accept (head.timeStamp))
                return;

            const auto numBytes = head.numBytes;
            const auto used = (size_t) head.numSlotsUsed;
            const juce::uint8* data = head.bytes.data();

            if (used > 1)
            {
                for (size_t i = 0; i < used; ++i)
                {
                    const auto offset = (int) i * bytesPerSlot;
                    std::memcpy (joined.data() + offset, slots[(readPosition + i) & mask].bytes.data(),
                                 (size_t) juce::jmin (bytesPerSlot, numBytes - offset));
                }

                data = joined.data();
            }

            use (data, numBytes, head.timeStamp);

            for (size_t i = 0; i < used; ++i)
                slots[(readPosition + i) & mask].sequence.store (readPosition + i + numSlots, std::memory_order_release);

            readPosition += used;
        }
    }

    void discardAll() noexcept
    {
        popWhile ([] (double) { return true; }, [] (const juce::uint8*, int, double) {});
    }

    // A second of dense MIDI (about 3000 three-byte messages a second on a 31250 baud cable).
    static constexpr size_t numSlots = 4096;
    static constexpr int bytesPerSlot = 20;

private:
    static constexpr size_t mask = numSlots - 1;
    static_assert ((numSlots & mask) == 0);

    struct Slot
    {
        std::atomic<size_t> sequence { 0 };
        double timeStamp = 0.0;
        int numBytes = 0, numSlotsUsed = 0;
        std::array<juce::uint8, (size_t) bytesPerSlot> bytes {};
    };

    std::array<Slot, numSlots> slots;
    alignas (64) std::atomic<size_t> writePosition { 0 };
    alignas (64) size_t readPosition = 0;
    std::array<juce::uint8, numSlots * (size_t) bytesPerSlot> joined {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceMidiQueue)
};

//==============================================================================
// Message thread. On-screen notes join device MIDI in the same queue, stamped as they are
// played, so the two keep their order and their timing.
class TavimorPluginProcessorPlayer::OnScreenNoteForwarder final : public juce::MidiKeyboardState::Listener
{
public:
    explicit OnScreenNoteForwarder (DeviceMidiQueue& q) : queue (q) {}

    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        if (! deliveringDeviceNote)
            queueNow (juce::MidiMessage::noteOn (channel, note, velocity));
    }

    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        if (! deliveringDeviceNote)
            queueNow (juce::MidiMessage::noteOff (channel, note, velocity));
    }

private:
    void queueNow (const juce::MidiMessage& m)
    {
        queue.push (m.getRawData(), m.getRawDataSize(), juce::Time::getMillisecondCounterHiRes() * 0.001);
    }

    DeviceMidiQueue& queue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnScreenNoteForwarder)
};

//==============================================================================
TavimorPluginProcessorPlayer::TavimorPluginProcessorPlayer()
    : juce::AudioProcessorPlayer (false),
      deviceMidi (std::make_unique<DeviceMidiQueue>()),
      onScreenNotes (std::make_unique<OnScreenNoteForwarder> (*deviceMidi))
{
    // The framework's collector is not used (it cannot place notes exactly), but it stays a
    // valid object for anyone who asks for it.
    getMidiMessageCollector().reset (44100.0);

    blockMidi.ensureSize (blockMidiBytes);
    chunkMidi.ensureSize (blockMidiBytes);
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

    juce::ignoreUnused (source);
    deviceMidi->push (message.getRawData(), message.getRawDataSize(), message.getTimeStamp());
}

//==============================================================================
juce::CriticalSection& TavimorPluginProcessorPlayer::frameworkLock() noexcept
{
    return static_cast<juce::AudioProcessorPlayer&> (*this).*memberPointer (FrameworkPlayerLock {});
}

void TavimorPluginProcessorPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Message thread, before this player's first callback from the device.
    juce::AudioProcessorPlayer::audioDeviceAboutToStart (device);

    const juce::ScopedLock sl (frameworkLock());
    sampleRate = device->getCurrentSampleRate();
    preparedBlockSize = device->getCurrentBufferSizeSamples();
    spareChannels.setSize (maxChannels, juce::jmax (1, preparedBlockSize));

    // Messages that waited for a device are stale by now.
    deviceMidi->discardAll();
    previousBlockStartSeconds = stampClock();
    blockClock.reset (sampleRate);
}

void TavimorPluginProcessorPlayer::collectBlockMidi (int numSamples, double blockStartSeconds) noexcept
{
    blockMidi.clear();

    // The block plays what was stamped while the previous block was played out: a message stamped
    // t lands at (t - previous block's start) * rate, clamped into the block and never before the
    // message ahead of it. Messages stamped after this block started wait for the next block,
    // unless their stamp lies more than a block ahead (a device clock gone wrong), so that such a
    // message cannot hold up the queue.
    const auto windowStart = previousBlockStartSeconds;
    const auto latestToWait = blockStartSeconds + numSamples / sampleRate;
    auto lastPosition = 0;

    deviceMidi->popWhile ([&] (double stamp) { return stamp <= blockStartSeconds || stamp >= latestToWait; },
                          [&] (const juce::uint8* data, int numBytes, double stamp)
                          {
                              const auto position = juce::roundToInt ((stamp - windowStart) * sampleRate);
                              lastPosition = juce::jlimit (lastPosition, numSamples - 1, position);
                              blockMidi.addEvent (data, numBytes, lastPosition);
                          });

    previousBlockStartSeconds = blockStartSeconds;
}

void TavimorPluginProcessorPlayer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                                     int numInputChannels,
                                                                     float* const* outputChannelData,
                                                                     int numOutputChannels,
                                                                     int numSamples,
                                                                     const juce::AudioIODeviceCallbackContext& context)
{
    // The block's start on the clock that stamps MIDI input: the device's own time when it gives
    // one on that clock, else the grid that the samples played lay over the callbacks' arrivals.
    const auto now = stampClock();
    const auto deviceSeconds = context.hostTimeNs != nullptr ? (double) *context.hostTimeNs * 1.0e-9 : 0.0;
    const auto blockStartSeconds = context.hostTimeNs != nullptr && std::abs (deviceSeconds - now) < 0.25
                                     ? deviceSeconds
                                     : blockClock.blockStart (numSamples, now);

    const juce::ScopedLock sl (frameworkLock());

    auto* plugin = getCurrentProcessor();
    const auto ready = sampleRate > 0.0 && preparedBlockSize > 0 && numSamples > 0;

    // MIDI is taken every block, so that what arrives while no plug-in plays goes with its block.
    if (ready)
        collectBlockMidi (numSamples, blockStartSeconds);

    if (ready && plugin != nullptr)
    {
        const juce::ScopedLock pluginLock (plugin->getCallbackLock());

        if (! plugin->isSuspended() && ! plugin->isUsingDoublePrecision()
            && juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()) <= maxChannels)
        {
            if (numSamples <= preparedBlockSize)
            {
                renderChunk (*plugin, blockMidi, inputChannelData, numInputChannels,
                             outputChannelData, numOutputChannels, 0, numSamples);
                return;
            }

            for (int start = 0; start < numSamples; start += preparedBlockSize)
            {
                const auto length = juce::jmin (preparedBlockSize, numSamples - start);
                chunkMidi.clear();
                chunkMidi.addEvents (blockMidi, start, length, -start);
                renderChunk (*plugin, chunkMidi, inputChannelData, numInputChannels,
                             outputChannelData, numOutputChannels, start, length);
            }

            return;
        }
    }

    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
}

void TavimorPluginProcessorPlayer::renderChunk (juce::AudioProcessor& plugin, juce::MidiBuffer& midi,
                                                const float* const* inputs, int numInputs,
                                                float* const* outputs, int numOutputs,
                                                int startSample, int numSamples) noexcept
{
    // The framework player's channel plan: the plug-in's channels lie on the device's outputs, the
    // first ones holding the device's inputs (a lone input feeds them all, none leaves them
    // silent); channels the device has no output for use spare buffers.
    const auto processorIns = plugin.getTotalNumInputChannels();
    const auto processorOuts = plugin.getTotalNumOutputChannels();
    const auto totalChannels = juce::jmax (processorIns, processorOuts);
    const auto numBytes = (size_t) numSamples * sizeof (float);

    for (int i = 0; i < totalChannels; ++i)
    {
        auto* channel = i < numOutputs && i < processorOuts ? outputs[i] + startSample
                                                            : spareChannels.getWritePointer (i);
        channelPointers[(size_t) i] = channel;

        if (i < processorIns && numInputs > 0)
            std::memcpy (channel, inputs[i % numInputs] + startSample, numBytes);
        else
            juce::zeromem (channel, numBytes);
    }

    juce::AudioBuffer<float> buffer (channelPointers.data(), totalChannels, numSamples);
    plugin.processBlock (buffer, midi);

    // The framework's VST wrapper hands the plug-in's MIDI output back by swapping its own buffer
    // for this one, so the player's buffers and the wrapper's rotate. The first time one of the
    // wrapper's comes back it is grown to full size here, once; from then on every buffer in the
    // rotation has it, and nothing grows again however much MIDI a block carries.
    midi.ensureSize (blockMidiBytes);

    for (int i = juce::jmin (processorOuts, numOutputs); i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i] + startSample, numSamples);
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
