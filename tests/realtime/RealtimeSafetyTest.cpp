// SPDX-License-Identifier: GPL-3.0-or-later
#include "CallCounter.h"
#include "ProbeMidi.h"
#include "StandInSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Realtime::CallCounts;
using Realtime::ScopedCallCounting;
using Realtime::StandInSession;

namespace
{
    constexpr int blockSize = 512;
    constexpr int numVoices = 8;

    // Eight notes on two channels, cycled: each round releases the notes of the round before
    // and strikes its own, so eight voices keep sounding; a controller and a pitch bend ride
    // along, as a keyboard's wheel and pedal do.
    std::vector<juce::MidiMessage> roundOfMessages (int round)
    {
        std::vector<juce::MidiMessage> messages;

        for (int v = 0; v < numVoices; ++v)
        {
            const auto channel = 1 + v % 2;
            messages.push_back (juce::MidiMessage::noteOff (channel, 36 + v * 8 + (round + 7) % 8, (juce::uint8) 0));
            messages.push_back (juce::MidiMessage::noteOn (channel, 36 + v * 8 + round % 8, (juce::uint8) 100));
        }

        messages.push_back (juce::MidiMessage::controllerEvent (1, 64, round % 2 == 0 ? 127 : 0));
        messages.push_back (juce::MidiMessage::pitchWheel (2, 8192 + (round % 100)));
        return messages;
    }

    struct Measured
    {
        CallCounts midi, audio;
        std::uint64_t noteMessages = 0, otherMessages = 0, blocks = 0;
    };

    // Rounds of device MIDI, each followed by a block; the MIDI thread's part and the audio
    // thread's part are counted apart. The messages are made before counting starts: the device
    // input makes them, not the host.
    Measured playRounds (StandInSession& session, int firstRound, int numRounds, bool onScreenNote)
    {
        Measured measured;

        for (int round = firstRound; round < firstRound + numRounds; ++round)
        {
            auto messages = roundOfMessages (round);

            for (auto& m : messages)
                m.setTimeStamp (StandInSession::now());

            {
                const ScopedCallCounting counting;

                for (const auto& m : messages)
                    session.player.handleIncomingMidiMessage (nullptr, m);

                measured.midi += counting.counts();
            }

            for (const auto& m : messages)
                (m.isNoteOnOrOff() ? measured.noteMessages : measured.otherMessages)++;

            // An on-screen note is queued on the message thread, outside the measurement, and
            // played by the block.
            if (onScreenNote)
                session.player.keyboardState.noteOn (3, 100 + round % 8, 0.5f);

            {
                const ScopedCallCounting counting;
                session.playBlock (blockSize);

                measured.audio += counting.counts();
            }

            if (onScreenNote)
                session.player.keyboardState.noteOff (3, 100 + round % 8, 0.0f);

            ++measured.blocks;
        }

        return measured;
    }
}

// The locks that remain on these threads, each held elsewhere for a bounded time:
//
// audio thread, per block:
//  - the player's own lock, only tried (1 try-lock): the message thread holds it while it swaps or
//    prepares the plug-in or hears of the device starting or stopping, and the block then plays
//    silence rather than wait for it;
//  - the plug-in's callback lock (AudioProcessor::getCallbackLock), the framework's: held by the
//    framework while it suspends or reconfigures that plug-in, which the host does not do while
//    playing;
//  - the framework's VST wrapper's lock for the plug-in's MIDI output, taken once at the end of its
//    processBlock to hand that output over; otherwise only taken when the plug-in sends MIDI from
//    within its own processing, on this same thread.
// The stand-in itself takes none on the audio thread.
//
// MIDI thread, per note on or off (1): the keyboard state's lock, held by the message thread while
// the on-screen keyboard adds or removes itself as a listener or reads which notes are held.
// Other messages take no lock: device MIDI and on-screen notes reach the audio thread through the
// player's lock-free queue.
//
// A new lock, or an allocation, on either path fails these tests. The audio thread is counted from
// the very first block after the plug-in is attached: whatever the player and the framework's VST
// wrapper need is made before that, on the message thread.
TEST (RealtimeSafety, fromTheFirstBlockTheAudioAndMidiPathsAllocateNothingAndNeverWaitForALockOfTheHosts)
{
    // A MIDI input thread keeps one small buffer of its own for the keyboard state, made by its
    // very first message (before any plug-in loads, on a real input): this thread's is made here,
    // through a player that plays nothing.
    {
        TavimorPluginProcessorPlayer unattached;
        unattached.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    }

    StandInSession session (48000.0, blockSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();

    for (const bool onScreenNote : { false, true })
    {
        SCOPED_TRACE (onScreenNote ? "with on-screen notes" : "device MIDI only");
        const auto m = playRounds (session, onScreenNote ? 1000 : 0, 1000, onScreenNote);

        EXPECT_EQ (m.midi.allocations(), 0u) << "mallocs " << m.midi.mallocs << " frees " << m.midi.frees
                                             << " news " << m.midi.news << " deletes " << m.midi.deletes;
        EXPECT_EQ (m.audio.allocations(), 0u) << "mallocs " << m.audio.mallocs << " frees " << m.audio.frees
                                              << " news " << m.audio.news << " deletes " << m.audio.deletes;

        EXPECT_EQ (m.midi.mutexLocks, m.noteMessages * 1) << "per note message";
        EXPECT_EQ (m.midi.mutexTryLocks, 0u);
        EXPECT_EQ (m.audio.mutexLocks, m.blocks * 2) << "per block";
        EXPECT_EQ (m.audio.mutexTryLocks, m.blocks * 1) << "per block";
    }

    // The notes really sounded: the rounds above kept eight voices going.
    EXPECT_GT (session.lastOutput().getMagnitude (0, 0, blockSize), 0.01f);
    EXPECT_TRUE (session.probe().linesStartingWith ("dropped").isEmpty());
}

TEST (RealtimeSafety, theCountersSeeAnAllocationAndALockOnTheCountingThread)
{
    // The measurement itself must be able to fail: an allocation and a framework lock made while
    // counting are seen, and nothing is seen once counting stops.
    CallCounts seen;
    {
        const ScopedCallCounting counting;
        auto block = std::make_unique<juce::MidiBuffer>();
        block->ensureSize (1024);
        juce::CriticalSection section, tried;
        const juce::ScopedLock sl (section);
        const juce::ScopedTryLock stl (tried);
        seen = counting.counts();
    }

    EXPECT_GE (seen.news, 1u);
    EXPECT_GE (seen.mallocs, 1u);
    EXPECT_EQ (seen.mutexLocks, 1u);
    EXPECT_EQ (seen.mutexTryLocks, 1u);

    // Another thread's allocation is its own.
    std::atomic<bool> go { false }, done { false };
    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();

        auto p = std::make_unique<int> (1);
        juce::ignoreUnused (p);
        done.store (true);
    });

    {
        const ScopedCallCounting counting;
        go.store (true);

        while (! done.load())
            std::this_thread::yield();

        EXPECT_EQ (counting.counts().news, 0u);
    }

    other.join();
}

//==============================================================================
// What a block can bring the framework's VST wrapper beyond a keyboard's few notes: system
// exclusive messages of every size the queue passes, the whole queue's worth of messages in one
// block, and instruments with more channels than the framework's buffers keep pointers for
// without allocating (32). From the first block the instrument plays, the audio thread allocates
// nothing, the wrapper's own calls included, and the MIDI thread allocates nothing either; every
// message reaches the instrument, in order.
//
// One allocation remains, the framework's, for instruments with 32 channels or more: its VST
// wrapper makes an AudioBuffer over the instrument's channel pointers at every block
// (juce_VSTPluginFormat.cpp, processAudio), which mallocs and frees a list of them (520 bytes for
// 64 channels; glibc serves a pair that small from the thread's own cache, without a lock or a
// system call). Nothing at the host's side can avoid it short of calling the instrument's
// processing itself, past the wrapper; the rows count it, exactly one of each per block, so that
// any other (the host's own buffer over them made one more) fails.
TEST (RealtimeSafety, sysexOfEverySizeAFullQueueInOneBlockAndManyOutputsAllocateNothingButTheWrappersChannelList)
{
    {
        TavimorPluginProcessorPlayer unattached;
        unattached.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    }

    const auto sysex = [] (int totalLength)
    {
        std::vector<juce::uint8> body ((size_t) totalLength - 2);

        for (size_t i = 0; i < body.size(); ++i)
            body[i] = (juce::uint8) (i % 0x7f);

        return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
    };

    const auto notes = [] (int count)
    {
        std::vector<juce::MidiMessage> messages;

        for (int i = 0; i < count; ++i)
            messages.push_back (i % 2 == 0 ? juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) 100)
                                           : juce::MidiMessage::noteOff (1 + (i - 1) % 16, (i - 1) % 128, (juce::uint8) 0));

        return messages;
    };

    struct Row
    {
        const char* name;
        const char* plugin;
        int deviceOutputs;
        std::vector<juce::MidiMessage> messages;
        bool wrapperListsChannels = false;      // 32 channels or more
    };

    std::vector<Row> rows;

    // System exclusive: the shortest that the wrapper passes as such (5 bytes), one and two of the
    // queue's slots, a typical patch dump, the longest the queue passes; one alone, and several in
    // one block among notes.
    for (const int length : { 5, 6, 20, 21, 40, 1024, 4096, 65529 })
        rows.push_back ({ "system exclusive", "FenlowStandIn.so", 2, { sysex (length) } });

    {
        auto mixed = notes (6);
        mixed.insert (mixed.begin() + 1, sysex (6));
        mixed.insert (mixed.begin() + 3, sysex (300));
        mixed.insert (mixed.end(), sysex (20000));
        rows.push_back ({ "three system exclusive messages among notes", "FenlowStandIn.so", 2, std::move (mixed) });
    }

    // More messages in one block than the wrapper's list holds when prepared (256), up to the
    // whole queue.
    for (const int count : { 256, 257, 300, 1000, (int) MidiMessageQueue::numSlots })
        rows.push_back ({ "messages in one block", "FenlowStandIn.so", 2, notes (count) });

    // Instruments with 32 and 64 outputs, on a device with 2 and with 64.
    rows.push_back ({ "8 outputs", "FenlowStandInOutputs8.so", 2, notes (8) });
    rows.push_back ({ "32 outputs", "FenlowStandInOutputs32.so", 2, notes (8), true });
    rows.push_back ({ "64 outputs", "FenlowStandInOutputs64.so", 2, notes (8), true });
    rows.push_back ({ "64 outputs on 64, with system exclusive", "FenlowStandInOutputs64.so", 64, { sysex (1024) }, true });

    constexpr int blocksPlayed = 20;
    constexpr double period = blockSize / 48000.0;

    for (const auto& row : rows)
    {
        const auto description = juce::String (row.name) + ", " + juce::String ((int) row.messages.size()) + " messages, the "
                               + juce::String (row.messages.front().getRawDataSize()) + "-byte first; " + row.plugin;
        SCOPED_TRACE (description);

        StandInSession session (48000.0, blockSize, row.plugin, row.deviceOutputs);
        ASSERT_TRUE (session.isLoaded()) << session.error();

        CallCounts midi, audio;
        const auto start = StandInSession::now() + 0.002;
        StandInSession::waitUntil (start);

        for (int b = 0; b < blocksPlayed; ++b)
        {
            {
                const ScopedCallCounting counting;
                session.playBlock (blockSize, start + b * period);
                audio += counting.counts();
            }

            if (b == 0)
            {
                const ScopedCallCounting counting;
                StandInSession::arrivalOverride = start + 0.001;

                for (const auto& m : row.messages)
                    session.player.handleIncomingMidiMessage (nullptr, m);

                StandInSession::arrivalOverride = -1.0;
                midi += counting.counts();
            }
        }

        const auto wrappers = row.wrapperListsChannels ? (std::uint64_t) blocksPlayed : 0u;
        EXPECT_EQ (audio.mallocs, wrappers);
        EXPECT_EQ (audio.frees, wrappers);
        EXPECT_EQ (audio.news + audio.deletes, 0u) << "news " << audio.news << " deletes " << audio.deletes;
        EXPECT_EQ (midi.allocations(), 0u) << "mallocs " << midi.mallocs << " frees " << midi.frees
                                           << " news " << midi.news << " deletes " << midi.deletes;
        EXPECT_EQ (session.player.getNumDroppedMidiMessages(), 0u);

        // Every message reached the instrument, in order (the stand-in writes one probe line for
        // each; a system exclusive message's line gives its length).
        juce::StringArray expected;

        for (const auto& m : row.messages)
            expected.add (Realtime::probeWordsFor (m));

        EXPECT_EQ (Realtime::heardMessages (session.probe(), expected.size()), expected);
        EXPECT_TRUE (session.probe().linesStartingWith ("dropped").isEmpty());
    }
}
