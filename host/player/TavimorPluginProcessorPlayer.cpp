// SPDX-License-Identifier: GPL-3.0-or-later
#include "TavimorPluginProcessorPlayer.h"

#include "TimeOrderedMidiBuffer.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>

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

    // Storage sized once, before any device runs: the largest MIDI a block can carry, the whole
    // queue's worth.
    constexpr size_t blockMidiBytes = 160 * 1024;

    // Whatever the queue passes, a block's buffer can carry.
    static_assert (MidiMessageQueue::maxMessageBytes <= TimeOrderedMidiBuffer::maxEventBytes);

    // The most events the plug-in is handed in one call. The framework's VST wrapper sizes its
    // event list for 256 when the plug-in is prepared and grows it on the audio thread (a malloc
    // for every 32 more) when a block brings more; a block that carries more is played in
    // chunks of at most this many events (see renderBlock()).
    constexpr int maxEventsPerCall = 256;
    static_assert (maxEventsPerCall <= VstSysexDelivery::maxEvents);

    // Whether any of the n samples is a NaN or an infinity. Their exponent bits are all ones, and
    // only there does adding one to the exponent carry into the sign bit: one pass of integer ORs,
    // which the compiler vectorises, so that the check costs next to nothing in the usual block.
    bool hasNonFinite (const float* samples, int n) noexcept
    {
        std::uint32_t carried = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            carried |= (bits & 0x7f800000u) + 0x00800000u;
        }

        return (carried & 0x80000000u) != 0;
    }

    void silenceNonFinite (float* samples, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));

            if ((bits & 0x7f800000u) == 0x7f800000u)
                samples[i] = 0.0f;
        }
    }
}

//==============================================================================
// Message thread. On-screen notes join device MIDI in the same queue, stamped as they are
// played, so the two keep their order and their timing.
class TavimorPluginProcessorPlayer::OnScreenNoteForwarder final : public juce::MidiKeyboardState::Listener
{
public:
    explicit OnScreenNoteForwarder (TavimorPluginProcessorPlayer& p) : player (p) {}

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
        player.midiQueue->push (m.getRawData(), m.getRawDataSize(), player.stampClock());
    }

    TavimorPluginProcessorPlayer& player;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnScreenNoteForwarder)
};

//==============================================================================
TavimorPluginProcessorPlayer::TavimorPluginProcessorPlayer()
    : midiQueue (std::make_unique<MidiMessageQueue>()),
      faultReporter (std::make_unique<PlayerFaultReporter> (*midiQueue, numNonFiniteBlocks)),
      onScreenNotes (std::make_unique<OnScreenNoteForwarder> (*this))
{
    JUCE_ASSERT_MESSAGE_THREAD
    blockMidi.ensureSize (blockMidiBytes);
    chunkMidi.ensureSize (blockMidiBytes);
    carriedMidi.ensureSize (blockMidiBytes);
    noMidi.ensureSize (blockMidiBytes);
}

TavimorPluginProcessorPlayer::~TavimorPluginProcessorPlayer()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A stop that a device made on its own thread is finished first, and nothing is posted after.
    handleUpdateNowIfNeeded();
    cancelPendingUpdate();

    // As the framework's player does; an owner lets go of the plug-in before deleting it, so this
    // only matters when the plug-in outlives the player.
    setProcessor (nullptr);
    keyboardState.removeListener (onScreenNotes.get());

    // Once per run, at quit: the player lives as long as the host's content.
    if (const auto lost = dropouts.describeAtEnd (progress.getVerdict()); lost.isNotEmpty())
        std::cerr << lost << std::endl;

    // Then the members go: the fault reporter tells any drops it has not told yet, before the
    // queue it reads goes.
}

juce::MidiKeyboardState::Listener* TavimorPluginProcessorPlayer::getOnScreenNoteListener() noexcept
{
    return onScreenNotes.get();
}

//==============================================================================
void TavimorPluginProcessorPlayer::handleIncomingMidiMessage (juce::MidiInput* source,
                                                              const juce::MidiMessage& message)
{
    // The message is placed by when it reached this call, on the clock the blocks are timed by;
    // the stamp the input gave it is not used. The framework's ALSA input stamps with its 32-bit
    // millisecond counter: whole milliseconds (up to 48 samples of jitter at 48 kHz), and after
    // 49.7 days of uptime the counter wraps, so that its stamps lie 4,294,967 s behind this clock.
    // The input thread calls here as soon as it has read the event from the sequencer, so the
    // arrival differs from the event's true time only by that thread's wake-up.
    //
    // The kernel's sequencer could time the events itself (a queue with real-time stamps on the
    // input subscription): that would take the input thread's wake-up delay (tens of microseconds
    // when idle, milliseconds on a loaded desktop, since the framework's input thread runs at
    // normal priority) out of the placement, and keep the spacing of events read in one burst. It
    // would be better, but only with an input of our own: the framework's input subscribes without
    // a queue and hands no event time on, and the queue's clock starts at zero when the queue
    // starts, so its times would have to be tied to this clock by a second, unsynchronised
    // reading anyway. Until then, one clock, read here, is the safest.
    const auto arrival = stampClock();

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
    midiQueue->push (message.getRawData(), message.getRawDataSize(), arrival);
}

//==============================================================================
std::optional<juce::AudioProcessor::BusesLayout> TavimorPluginProcessorPlayer::mostSuitableLayout (const juce::AudioProcessor& p) const
{
    // As the framework's player chooses: the device's own channels, or, for a device with at most
    // one input, the plug-in's own inputs (or as many as the outputs) beside the device's outputs.
    // Unlike it, a plug-in that supports none of these (a mono one on a stereo device) keeps its
    // own layout rather than being asked for one it must refuse.
    const auto layoutOf = [] (int ins, int outs) -> juce::AudioProcessor::BusesLayout
    {
        return { { juce::AudioChannelSet::canonicalChannelSet (ins) },
                 { juce::AudioChannelSet::canonicalChannelSet (outs) } };
    };

    std::vector<juce::AudioProcessor::BusesLayout> candidates { layoutOf (deviceInputs, deviceOutputs) };

    if (deviceInputs <= 1)
    {
        candidates.push_back (layoutOf (p.getBusesLayout().getNumChannels (true, 0), deviceOutputs));
        candidates.push_back (layoutOf (deviceOutputs, deviceOutputs));
    }

    for (const auto& layout : candidates)
        if (p.checkBusesLayoutSupported (layout))
            return layout;

    return {};
}

void TavimorPluginProcessorPlayer::prepare (juce::AudioProcessor& p)
{
    // Message thread, under the lock, with a device running.
    const auto layout = p.isMidiEffect() ? std::nullopt : mostSuitableLayout (p);

    if (layout.has_value())
        p.setPlayConfigDetails (layout->getMainInputChannels(), layout->getMainOutputChannels(),
                                sampleRate, preparedBlockSize);
    else
        p.setRateAndBufferSizeDetails (sampleRate, preparedBlockSize);

    p.setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    p.prepareToPlay (sampleRate, preparedBlockSize);
    sysexDelivery.prepared (p);

    // The buffer the plug-in plays into, one channel for each it has, whatever the device has,
    // made here so that the audio thread never grows it; and a full-sized reserve for the MIDI
    // buffer its first block returns.
    const auto channels = juce::jmax (1, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    pluginChannels.setSize (channels, juce::jmax (1, preparedBlockSize));
    preparedChannels = channels;
    reserveMidi.ensureSize (blockMidiBytes);
    carriedMidi.clear();

    // A plug-in may keep its voices across a restart; its first block lets go of them.
    releaseHeldNotesFirst = true;
}

void TavimorPluginProcessorPlayer::setProcessor (juce::AudioProcessor* processorToPlay)
{
    JUCE_ASSERT_MESSAGE_THREAD
    handleUpdateNowIfNeeded();

    const juce::ScopedLock sl (lock);
    processorCallsStopped.store (false, std::memory_order_relaxed);

    if (processor == processorToPlay)
        return;

    const auto deviceRuns = sampleRate > 0.0 && preparedBlockSize > 0;

    // The play head comes first, so that the plug-in's first block already has the tempo.
    if (processorToPlay != nullptr)
        processorToPlay->setPlayHead (this);

    if (processorToPlay != nullptr && deviceRuns)
        prepare (*processorToPlay);

    auto* previous = processor;
    const auto previousWasPrepared = processorIsPrepared;
    processor = processorToPlay;
    processorIsPrepared = processorToPlay != nullptr && deviceRuns;
    takeReserveAfterFirstBlock = processorToPlay != nullptr;

    if (previous != nullptr)
    {
        if (previousWasPrepared)
            previous->releaseResources();

        previous->setPlayHead (nullptr);
    }
}

void TavimorPluginProcessorPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Message thread, before this player's first callback from the device; a stop that the last
    // device made on its own thread is finished first.
    JUCE_ASSERT_MESSAGE_THREAD
    handleUpdateNowIfNeeded();

    const juce::ScopedLock sl (lock);

    sampleRate = device->getCurrentSampleRate();
    preparedBlockSize = device->getCurrentBufferSizeSamples();
    deviceInputs = device->getActiveInputChannels().countNumberOfSetBits();
    deviceOutputs = device->getActiveOutputChannels().countNumberOfSetBits();
    runningDevice = device;

    if (processor != nullptr)
    {
        if (processorIsPrepared)
            processor->releaseResources();

        prepare (*processor);
        processorIsPrepared = true;
    }

    // Messages that waited for a device are stale by now. The notes they would have released are
    // released by the plug-in's first block all the same: the player knows what it holds.
    midiQueue->discardAll();
    previousBlockStartSeconds = stampClock();
    blockClock.reset (sampleRate);
    realtimeThread.deviceAboutToStart();
    dropouts.deviceStarted (*device);
    progress.deviceStarted();
}

void TavimorPluginProcessorPlayer::audioDeviceStopped()
{
    // After this player's last callback from the device. On the message thread the stop is done
    // at once; on the device's own thread only the silence is, the rest is posted.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        xrunsAtDeviceThreadStop = runningDevice != nullptr ? runningDevice->getXRunCount() : -1;
        stoppedOnDeviceThread = true;
        triggerAsyncUpdate();
        return;
    }

    handleUpdateNowIfNeeded();
    releaseDevice (Ending::stopped);
}

void TavimorPluginProcessorPlayer::handleAsyncUpdate()
{
    if (stoppedOnDeviceThread.load())
    {
        releaseDevice (Ending::stoppedOnItsThread);
        stoppedOnDeviceThread = false;
    }
}

void TavimorPluginProcessorPlayer::audioDeviceLost()
{
    JUCE_ASSERT_MESSAGE_THREAD
    handleUpdateNowIfNeeded();
    releaseDevice (Ending::lost);
}

void TavimorPluginProcessorPlayer::releaseDevice (Ending ending)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (lock);

    if (processor != nullptr && processorIsPrepared)
        processor->releaseResources();

    processorIsPrepared = false;
    sampleRate = 0.0;
    preparedBlockSize = 0;

    runningDevice = nullptr;

    if (ending == Ending::stopped)
        dropouts.deviceStopped (progress.getVerdict());
    else if (ending == Ending::stoppedOnItsThread)
        dropouts.deviceStoppedWith (xrunsAtDeviceThreadStop.load(), progress.getVerdict());
    else
        dropouts.deviceLost (progress.getVerdict());

    progress.deviceStopped();
}

//==============================================================================
void TavimorPluginProcessorPlayer::followSentMessage (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes < 3)
        return;

    const auto status = data[0] & 0xf0;
    const auto channel = (size_t) (data[0] & 0x0f);
    const auto note = channel * 128 + (size_t) (data[1] & 0x7f);

    if (status == 0x90 && data[2] != 0)
        notesSounding.set (note);
    else if (status == 0x80 || status == 0x90)
        notesSounding.reset (note);
    else if (status == 0xb0 && data[1] == 64)
        sustainDown.set (channel, data[2] >= 64);
    else if (status == 0xb0 && (data[1] == 120 || data[1] == 123))
        for (size_t n = 0; n < 128; ++n)
            notesSounding.reset (channel * 128 + n);
}

void TavimorPluginProcessorPlayer::appendReleasesOfHeldNotes() noexcept
{
    for (size_t i = 0; i < notesSounding.size(); ++i)
    {
        if (! notesSounding[i])
            continue;

        const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | (i / 128)), (juce::uint8) (i % 128), 0 };
        TimeOrderedMidiBuffer::append (blockMidi, noteOff, 3, 0);
    }

    for (size_t channel = 0; channel < sustainDown.size(); ++channel)
    {
        if (sustainDown[channel])
        {
            const juce::uint8 pedalUp[] = { (juce::uint8) (0xb0 | channel), 64, 0 };
            TimeOrderedMidiBuffer::append (blockMidi, pedalUp, 3, 0);
        }
    }

    notesSounding.reset();
    sustainDown.reset();
}

void TavimorPluginProcessorPlayer::collectBlockMidi (int numSamples, double blockStartSeconds, double learntRate,
                                                     bool pluginPlays) noexcept
{
    blockMidi.clear();

    if (pluginPlays && std::exchange (releaseHeldNotesFirst, false))
        appendReleasesOfHeldNotes();

    // What the last block could not hand over (see renderBlock()) comes first, at its start.
    for (const auto event : carriedMidi)
        TimeOrderedMidiBuffer::append (blockMidi, event.data, event.numBytes, 0);

    carriedMidi.clear();

    // The block plays what was stamped while the previous block was played out: a message stamped
    // t lands at (t - previous block's start) * rate, clamped into the block and never before the
    // message ahead of it; the rate is the one the block clock learnt, when it learnt one. Messages
    // stamped after this block started wait for the next block, unless their stamp lies more than
    // a block ahead (a device clock gone wrong), so that such a message cannot hold up the queue.
    const auto windowStart = previousBlockStartSeconds;
    const auto samplesPerSecond = learntRate > 0.0 ? learntRate : sampleRate;
    const auto latestToWait = blockStartSeconds + numSamples / samplesPerSecond;
    auto lastPosition = 0;

    midiQueue->popWhile ([&] (double stamp) { return stamp <= blockStartSeconds || stamp >= latestToWait; },
                         [&] (const juce::uint8* data, int numBytes, double stamp)
                         {
                             const auto position = juce::roundToInt ((stamp - windowStart) * samplesPerSecond);
                             lastPosition = juce::jlimit (lastPosition, numSamples - 1, position);
                             TimeOrderedMidiBuffer::append (blockMidi, data, numBytes, lastPosition);

                             if (pluginPlays)
                                 followSentMessage (data, numBytes);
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
    // A device that stopped on its own thread is not played any more, whatever it still asks; nor
    // is a plug-in the message thread is about to let go of.
    if (stoppedOnDeviceThread.load (std::memory_order_relaxed) || processorCallsStopped.load (std::memory_order_relaxed))
    {
        for (int i = 0; i < numOutputChannels; ++i)
            if (outputChannelData[i] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);

        return;
    }

    realtimeThread.callbackStarted();
    const DeviceProgress::Block countedBlock (progress, numSamples);

    // The block's start on the clock that stamps MIDI input: the device's own time when it gives
    // one on that clock, else the grid that the samples played lay over the callbacks' arrivals,
    // whose slope is also the device's true rate against that clock.
    const auto now = stampClock == &monotonicSeconds ? countedBlock.startSeconds() : stampClock();
    const auto deviceSeconds = context.hostTimeNs != nullptr ? (double) *context.hostTimeNs * 1.0e-9 : 0.0;
    const auto useDeviceTime = context.hostTimeNs != nullptr && std::abs (deviceSeconds - now) < 0.25;
    const auto blockStartSeconds = useDeviceTime ? deviceSeconds : blockClock.blockStart (numSamples, now);
    const auto learntRate = useDeviceTime ? 0.0 : blockClock.getSamplesPerSecond();

    if (! useDeviceTime && blockClock.wasLastCallbackLate())
        dropouts.lateCallback();

    const juce::ScopedTryLock sl (lock);

    if (sl.isLocked() && sampleRate > 0.0 && preparedBlockSize > 0 && numSamples > 0)
    {
        auto* plugin = processor;
        const auto pluginPlays = plugin != nullptr && processorIsPrepared;

        if (! pluginPlays)
        {
            // MIDI is taken every block, so that what arrives while no plug-in plays goes with its block.
            collectBlockMidi (numSamples, blockStartSeconds, learntRate, false);
        }
        else
        {
            const juce::ScopedLock pluginLock (plugin->getCallbackLock());

            // The channel count of a prepared plug-in does not change; should one try, its block
            // plays silence rather than the audio thread growing a buffer.
            const auto plays = ! plugin->isSuspended() && ! plugin->isUsingDoublePrecision()
                            && juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels())
                                   <= preparedChannels;
            collectBlockMidi (numSamples, blockStartSeconds, learntRate, plays);

            if (plays)
            {
                const auto nonFinite = renderBlock (*plugin, inputChannelData, numInputChannels,
                                                    outputChannelData, numOutputChannels, numSamples);

                if (nonFinite)
                    numNonFiniteBlocks.fetch_add (1, std::memory_order_relaxed);

                return;
            }
        }
    }

    // While the message thread changes the plug-in, or none plays, the device plays silence; any
    // MIDI waits for the next block.
    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
}

bool TavimorPluginProcessorPlayer::renderBlock (juce::AudioProcessor& plugin,
                                                const float* const* inputs, int numInputs,
                                                float* const* outputs, int numOutputs, int numSamples) noexcept
{
    // Audio thread. The usual block goes to the plug-in whole.
    if (numSamples <= preparedBlockSize && blockMidi.getNumEvents() <= maxEventsPerCall)
        return renderChunk (plugin, blockMidi, inputs, numInputs, outputs, numOutputs, 0, numSamples);

    // Otherwise in chunks of at most the prepared size (a device that delivers more than it
    // announced) and at most maxEventsPerCall events, each event at its own sample. A chunk whose
    // events would be more than that ends before the first that does not fit, or one sample after
    // the last that does when they share its sample: messages beyond 256 at one sample play one
    // sample later for each further 256. Those the block has no samples left for are carried to
    // the start of the next block (only a burst of more than 256 in the block's last samples).
    auto next = blockMidi.cbegin();
    const auto end = blockMidi.cend();
    auto nonFinite = false;

    for (int start = 0; start < numSamples;)
    {
        auto length = juce::jmin (preparedBlockSize, numSamples - start);
        auto taken = 0, lastTaken = start;
        chunkMidi.clear();

        for (; next != end; ++next)
        {
            const auto event = *next;
            const auto at = juce::jmax (start, event.samplePosition);

            if (at >= start + length)
                break;

            if (taken == maxEventsPerCall)
            {
                length = juce::jmax (at, lastTaken + 1) - start;
                break;
            }

            TimeOrderedMidiBuffer::append (chunkMidi, event.data, event.numBytes, at - start);
            lastTaken = at;
            ++taken;
        }

        nonFinite = renderChunk (plugin, chunkMidi, inputs, numInputs, outputs, numOutputs, start, length) || nonFinite;
        start += length;
    }

    for (; next != end; ++next)
    {
        const auto event = *next;
        TimeOrderedMidiBuffer::append (carriedMidi, event.data, event.numBytes, 0);
    }

    return nonFinite;
}

bool TavimorPluginProcessorPlayer::renderChunk (juce::AudioProcessor& plugin, juce::MidiBuffer& midi,
                                                const float* const* inputs, int numInputs,
                                                float* const* outputs, int numOutputs,
                                                int startSample, int numSamples) noexcept
{
    // The framework player's channel plan: the plug-in's channels lie on the device's outputs, the
    // first ones holding the device's inputs (a lone input feeds them all, none leaves them
    // silent). The plug-in plays into a buffer of its own, made when it was prepared, and what the
    // device plays of it is copied out: a buffer over the device's own channel pointers would
    // allocate its list of them on this thread for a plug-in with 32 channels or more.
    const auto processorIns = plugin.getTotalNumInputChannels();
    const auto processorOuts = plugin.getTotalNumOutputChannels();
    const auto totalChannels = juce::jmax (processorIns, processorOuts);
    const auto numBytes = (size_t) numSamples * sizeof (float);

    // Within the size it was made with: no allocation.
    pluginChannels.setSize (totalChannels, numSamples, false, false, true);

    for (int i = 0; i < totalChannels; ++i)
    {
        auto* channel = pluginChannels.getWritePointer (i);

        if (i < processorIns && numInputs > 0)
            std::memcpy (channel, inputs[i % numInputs] + startSample, numBytes);
        else
            juce::zeromem (channel, numBytes);
    }

    // A VST 2.4 plug-in is handed a chunk with system exclusive messages from the player's own
    // event list; the framework's wrapper would copy each on this thread.
    auto* midiForWrapper = &midi;

    if (sysexDelivery.deliver (midi))
    {
        noMidi.clear();
        midiForWrapper = &noMidi;
    }

    plugin.processBlock (pluginChannels, *midiForWrapper);

    // The framework's VST wrapper hands the plug-in's MIDI output back by swapping its own buffer
    // for this one, so the player's buffers and the wrapper's rotate. Only the first block of a
    // newly attached plug-in brings the wrapper's own buffer in, still small; it is exchanged at
    // once for the reserve, which prepare() grew on the message thread, so every buffer in the
    // rotation is full-sized and nothing grows here, however much MIDI a block carries. The small
    // one waits as the reserve until the next prepare() grows it (a plug-in is always prepared
    // between being attached and its first block).
    if (std::exchange (takeReserveAfterFirstBlock, false))
        midiForWrapper->swapWith (reserveMidi);

    // What the device plays of the plug-in, made finite.
    const auto heard = juce::jmin (processorOuts, numOutputs);
    auto nonFinite = false;

    for (int i = 0; i < heard; ++i)
    {
        if (outputs[i] == nullptr)
            continue;

        std::memcpy (outputs[i] + startSample, pluginChannels.getReadPointer (i), numBytes);

        if (hasNonFinite (outputs[i] + startSample, numSamples))
        {
            silenceNonFinite (outputs[i] + startSample, numSamples);
            nonFinite = true;
        }
    }

    // A mono plug-in sounds in the middle: its one output on the device's first two.
    auto filled = heard;

    if (processorOuts == 1 && numOutputs >= 2 && outputs[1] != nullptr)
    {
        std::memcpy (outputs[1] + startSample, outputs[0] + startSample, numBytes);
        filled = 2;
    }

    for (int i = filled; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i] + startSample, numSamples);

    return nonFinite;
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
