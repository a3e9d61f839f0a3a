// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeMidi.h"
#include "StandInSession.h"

#include <gtest/gtest.h>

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

    // Stamped two blocks ago (a busy MIDI thread passed them on late), and out of order.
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
