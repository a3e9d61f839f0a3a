// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeMidi.h"
#include "StandInSession.h"
#include "support/PlayerInVirtualTime.h"
#include "support/UntimedDeviceRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using Realtime::StandInSession;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double period = blockSize / rate;

    struct TimingCase
    {
        const char* name;
        std::vector<int> offsets;       // in samples from the start of the window the notes are played in
        double callbackLateBy;          // seconds the device's thread calls back after the block's time
        std::vector<int> expectedFrames;
        int blocksUntilHeard;           // blocks after the window's own block that play the notes
    };
}

// A device calls back once per period; the block it asks for starts playing at the callback's
// time. MIDI stamped while block n plays belongs in block n + 1 at the same offset: one block of
// latency, and no jitter but rounding, however late within its period the callback runs.
TEST (MidiTiming, messagesStampedInABlocksWindowLandInTheNextBlockAtTheirOwnOffset)
{
    StandInSession session (rate, blockSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();

    const TimingCase cases[] = {
        { "across the whole window", { 0, 1, 100, 255, 256, 400, 510, 511 }, 0.0, { 0, 1, 100, 255, 256, 400, 510, 511 }, 1 },
        { "callback 3 ms late", { 5, 200, 333 }, 0.003, { 5, 200, 333 }, 1 },
        { "callback late by most of a period", { 0, 300, 511 }, 0.9 * period, { 0, 300, 511 }, 1 },
        // Stamped after the next block started: it waits a block rather than being squeezed in.
        { "stamped inside the following block", { blockSize + 10, blockSize + 400 }, 0.0, { 10, 400 }, 2 },
    };

    int note = 20;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto heardBefore = Realtime::probeMidiEvents (session.probe()).size();

        // The window: one block played at its time, whose start the notes are stamped from.
        const auto windowStart = StandInSession::now() + 0.002;
        StandInSession::waitUntil (windowStart);
        session.playBlock (blockSize, windowStart);

        const auto firstNote = note;

        for (const auto offset : c.offsets)
            session.fromDevice (juce::MidiMessage::noteOn (1, note++, (juce::uint8) 100), windowStart + offset / rate);

        for (int block = 1; block <= c.blocksUntilHeard; ++block)
        {
            const auto blockTime = windowStart + block * period;
            StandInSession::waitUntil (blockTime + c.callbackLateBy);
            session.playBlock (blockSize, blockTime);
        }

        ASSERT_TRUE (session.waitForProbeLines ("midi ", (int) (heardBefore + c.offsets.size())));
        const auto heard = Realtime::probeMidiEvents (session.probe());
        ASSERT_EQ (heard.size(), heardBefore + c.offsets.size()) << "each message exactly once";

        for (size_t i = 0; i < c.offsets.size(); ++i)
        {
            const auto& e = heard[heardBefore + i];
            EXPECT_EQ (e.note, firstNote + (int) i) << "arrival order";
            EXPECT_EQ (e.status, 0x90);
            EXPECT_NEAR (e.frame, c.expectedFrames[i], 1) << "note " << e.note;
        }
    }
}

TEST (MidiTiming, messagesThatArriveLateKeepTheirOrderAtTheStartOfTheBlock)
{
    StandInSession session (rate, blockSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();

    const auto windowStart = StandInSession::now() + 0.002;
    StandInSession::waitUntil (windowStart);
    session.playBlock (blockSize, windowStart);

    // Stamped two blocks ago and out of order: two inputs' threads, each preempted between its
    // arrival stamp and its push, the first for two blocks.
    session.fromDevice (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), windowStart - 2 * period + 100 / rate);
    session.fromDevice (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 100), windowStart - 2 * period + 50 / rate);
    session.fromDevice (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), windowStart + 20 / rate);

    StandInSession::waitUntil (windowStart + period);
    session.playBlock (blockSize, windowStart + period);

    ASSERT_TRUE (session.waitForProbeLines ("midi ", 3));
    const auto heard = Realtime::probeMidiEvents (session.probe());
    ASSERT_EQ (heard.size(), 3u);

    EXPECT_EQ (heard[0].note, 70);
    EXPECT_EQ (heard[0].frame, 0);
    EXPECT_EQ (heard[1].note, 71);
    EXPECT_EQ (heard[1].frame, 0);
    EXPECT_EQ (heard[2].note, 72);
    EXPECT_NEAR (heard[2].frame, 20, 1);
}

//==============================================================================
// Devices on Linux give no block time: the player has only the moments its callbacks arrive and
// the samples it has played. These cases play such a device in virtual time
// (support/UntimedDeviceRun.h). Every message must be heard once, in order, inside its block, and,
// once the player has settled, within 0.1 ms of its stamp plus one block, back within that from
// the tenth block after a dropout.
//
// How soon it settles depends on how often a callback comes at its boundary, since those are the
// ones the clock's line rests on. A real-time audio thread mostly wakes within tens of
// microseconds; spread evenly over half a period, arrivals leave the line resting on callbacks
// that are themselves a sample or more late for far longer, and no clock that trusts only the
// earliest callbacks settles within 0.1 ms in 5 s on every such sequence (bench/RESULTS.md). For
// them, the cases ask for the 0.1 ms bound after 20 s, and no median: one sequence in thirty still
// has a median above a sample then.
TEST (MidiTiming, withoutADeviceTimeMessagesLandWithinATenthOfAMillisecondOfTheirStampPlusOneBlock)
{
    using TestSupport::Arrivals;
    using TestSupport::Dropout;
    using TestSupport::UntimedDeviceRun;

    struct ClockCase
    {
        const char* name;
        TestSupport::UntimedDeviceCase run;
        bool medianWithinASample;
    };

    const ClockCase cases[] = {
        { "device clock 0.1 % slow",       { 0.001, Dropout::none, Arrivals::asARealtimeThreadWakes, 5.0 }, true },
        { "device clock 0.1 % fast",       { -0.001, Dropout::none, Arrivals::asARealtimeThreadWakes, 5.0 }, true },
        { "a callback a whole block late", { 0.001, Dropout::callbackAWholeBlockLate, Arrivals::asARealtimeThreadWakes, 5.0 }, true },
        { "a callback missing",            { -0.001, Dropout::callbackMissing, Arrivals::asARealtimeThreadWakes, 5.0 }, true },
        { "a block that takes 300 ms",     { 0.001, Dropout::blockTakes300Ms, Arrivals::asARealtimeThreadWakes, 5.0 }, true },
        { "arrivals spread evenly, device clock 0.1 % slow",       { 0.001, Dropout::none, Arrivals::spreadEvenly, 20.0 }, false },
        { "arrivals spread evenly, device clock 0.1 % fast",       { -0.001, Dropout::none, Arrivals::spreadEvenly, 20.0 }, false },
        { "arrivals spread evenly, a callback a whole block late", { 0.001, Dropout::callbackAWholeBlockLate, Arrivals::spreadEvenly, 20.0 }, false },
        { "arrivals spread evenly, a callback missing",            { -0.001, Dropout::callbackMissing, Arrivals::spreadEvenly, 20.0 }, false },
    };

    for (const auto& c : cases)
    for (const std::uint32_t seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (seed);

        const auto run = TestSupport::playWithoutDeviceTime (c.run, seed);
        ASSERT_EQ (run.fault, "");
        ASSERT_GT (run.numCounted, 0u);
        EXPECT_EQ (run.numOutside, 0u) << "of " << run.numCounted << " messages; worst error " << run.worstError << " samples";
        EXPECT_LE (run.blocksUntilWithinTolerance, UntimedDeviceRun::blocksToRecover);

        if (c.medianWithinASample)
        {
            EXPECT_LE (run.medianError, 1.0);
        }

        std::cout << c.name << ", seed " << seed << ": " << run.numCounted << " messages, |error| median " << run.medianError
                  << " samples, worst " << run.worstError << " samples";

        if (c.run.dropout != Dropout::none)
            std::cout << "; within tolerance from block " << run.blocksUntilWithinTolerance << " after the dropout";

        std::cout << std::endl;
    }
}

// With arrivals spread evenly, how many sequences settle within 5 s is the clock's figure of merit:
// the line resting on the two callbacks about the middle manages fewer than three in five; the
// average over all the lines under the callbacks, weighted by their likelihood, two in three.
TEST (MidiTiming, withArrivalsSpreadEvenlyTwoSequencesInThreeSettleWithinFiveSeconds)
{
    const auto survey = TestSupport::surveyWithoutDeviceTime (TestSupport::Arrivals::spreadEvenly, 5.0, 200);
    ASSERT_EQ (survey.firstFault, "");
    EXPECT_GE (3 * survey.numMeetingGoal, 2 * survey.numRuns) << survey.numMeetingGoal << " of " << survey.numRuns << " sequences settled";
}

// A device that starts again lays a new grid, with nothing to do with the old one: the first
// block after the start begins when its callback comes, and MIDI stamped before it plays in it.
TEST (MidiTiming, withoutADeviceTimeTheFirstBlockAfterADeviceStartsAgainBeginsAtItsCallback)
{
    using TestSupport::PlayerInVirtualTime;
    auto& virtualSeconds = PlayerInVirtualTime::seconds;

    virtualSeconds = 1000.0;
    PlayerInVirtualTime device (rate, blockSize);

    for (int k = 0; k < 200; ++k)
    {
        virtualSeconds = 1000.0 + k * period;
        device.device.runBlock (device.player);
    }

    // Started again 2.6 periods on: too soon to look like callbacks that stopped.
    virtualSeconds += 2.6 * period;
    device.player.audioDeviceAboutToStart (&device.device);

    // It arrives half a period after the start.
    virtualSeconds += 0.5 * period;
    auto m = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    m.setTimeStamp (juce::Time::getMillisecondCounter() * 0.001);
    device.player.handleIncomingMidiMessage (nullptr, m);

    virtualSeconds += 0.1 * period;
    device.device.runBlock (device.player);

    const auto heard = device.log->midiEvents();
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].block, 200);
    EXPECT_NEAR (heard[0].samplePosition, 0.5 * blockSize, 1);
}

//==============================================================================
// The framework's ALSA input stamps each message with its 32-bit millisecond counter, in whole
// milliseconds, which wraps after 49.7 days of uptime. The player places device MIDI by when the
// message reaches it, on the clock it times the blocks by, so neither the rounding nor the wrap
// moves a note: notes arriving at fractional offsets of a block, on a device that gives no block
// time, land within a sample of those offsets in the next block once the block clock has settled,
// before, at and after the counter's wrap. (The clock is virtual, so these cases start the
// machine's clock wherever they need; the stamps are made from it as the framework makes them.)
TEST (MidiTiming, deviceMessagesArePlacedByTheirArrivalWhateverTheFrameworksMillisecondStampSays)
{
    using TestSupport::PlayerInVirtualTime;
    auto& virtualSeconds = PlayerInVirtualTime::seconds;

    // Time::getMillisecondCounter() * 0.001 at a moment of the monotonic clock.
    const auto frameworkStamp = [] (double monotonicSeconds)
    {
        return (double) (std::uint32_t) (std::uint64_t) (monotonicSeconds * 1000.0) * 0.001;
    };

    constexpr double wrapSeconds = 4294967.296;     // 2^32 ms
    constexpr int settlingBlocks = 1000;            // 10.7 s
    constexpr int notes = 60;

    const struct { const char* name; double origin; } cases[] = {
        { "an hour after boot", 3600.0 },
        { "across the counter's wrap, 49.7 days after boot", wrapSeconds - settlingBlocks * period - notes / 2 * period },
        { "49.8 days after boot, the counter wrapped", 49.8 * 86400.0 },
    };

    // Offsets into the block, as fractions of it: none on a whole millisecond.
    const double fractions[] = { 0.3, 0.05, 0.5137, 0.77, 0.9921, 0.123 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The device's thread wakes a little after each period begins (0 to 20 us, as a real-time
        // thread does).
        std::uint32_t lcg = 12345;
        const auto wake = [&lcg] { lcg = lcg * 1664525u + 1013904223u; return 20.0e-6 * (lcg >> 8) / 16777216.0; };
        const auto blockStart = [&] (int k) { return c.origin + k * period; };

        virtualSeconds = blockStart (0) - period;
        PlayerInVirtualTime device (rate, blockSize);
        std::vector<double> expected;
        bool stampsWrapped = false;

        for (int k = 0; k < settlingBlocks + notes + 1; ++k)
        {
            virtualSeconds = blockStart (k) + wake();
            device.device.runBlock (device.player);

            if (k >= settlingBlocks && k < settlingBlocks + notes)
            {
                const auto fraction = fractions[(size_t) k % std::size (fractions)];
                virtualSeconds = blockStart (k) + fraction * period;

                auto m = juce::MidiMessage::noteOn (1, 20 + (k - settlingBlocks), (juce::uint8) 100);
                m.setTimeStamp (frameworkStamp (virtualSeconds));
                stampsWrapped = stampsWrapped || m.getTimeStamp() < 100.0;
                device.player.handleIncomingMidiMessage (nullptr, m);
                expected.push_back (fraction * blockSize);
            }
        }

        if (c.origin < wrapSeconds && c.origin > wrapSeconds - 100.0)
        {
            EXPECT_TRUE (stampsWrapped) << "the case's notes reach past the wrap";
        }

        const auto heard = device.log->midiEvents();
        ASSERT_EQ (heard.size(), (size_t) notes);

        auto worst = 0.0;

        for (size_t i = 0; i < heard.size(); ++i)
        {
            EXPECT_EQ (heard[i].message.getNoteNumber(), 20 + (int) i) << "arrival order";
            EXPECT_EQ (heard[i].block, settlingBlocks + (int) i + 1) << "note " << i;
            EXPECT_NEAR (heard[i].samplePosition, expected[i], 1.0) << "note " << i;
            worst = std::max (worst, std::abs (heard[i].samplePosition - expected[i]));
        }

        std::cout << c.name << ": " << heard.size() << " notes, worst |error| " << worst << " samples; the first six at";

        for (size_t i = 0; i < 6 && i < heard.size(); ++i)
            std::cout << " " << heard[i].samplePosition << " (" << expected[i] << ")";

        std::cout << std::endl;
    }
}
