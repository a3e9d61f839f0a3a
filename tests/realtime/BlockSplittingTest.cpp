// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeMidi.h"
#include "StandInSession.h"

#include <gtest/gtest.h>

using Realtime::StandInSession;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int preparedSize = 256;

    struct SplitCase
    {
        const char* name;
        int deviceBlock;
        std::vector<int> offsets;           // in the device's block
    };
}

// A JACK server's period can grow under a running host without the host being told; the device
// callback then brings more samples than the plug-in was prepared for. The player plays such a
// block in chunks no larger than the prepared size, each note in the chunk that holds it.
TEST (BlockSplitting, aBlockLargerThanPreparedReachesThePluginInPreparedSizeChunksWithMidiInPlace)
{
    StandInSession session (rate, preparedSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();
    ASSERT_TRUE (session.waitForProbeLines ("prepare", 1));
    EXPECT_EQ (session.probe().linesStartingWith ("prepare"),
               juce::StringArray ("prepare rate=48000 block=256"));

    const SplitCase cases[] = {
        { "four times the prepared size", 1024, { 0, 10, 255, 256, 300, 700, 1023 } },
        { "not a multiple of it", 1000, { 3, 600, 767, 768, 999 } },
        { "exactly the prepared size", 256, { 0, 128, 255 } },
        { "smaller than prepared", 128, { 0, 64, 127 } },
    };

    int note = 30;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto blockPeriod = c.deviceBlock / rate;
        const auto heardBefore = Realtime::probeMidiEvents (session.probe()).size();

        const auto windowStart = StandInSession::now() + 0.002;
        StandInSession::waitUntil (windowStart);
        session.playBlock (c.deviceBlock, windowStart);

        const auto firstNote = note;

        for (const auto offset : c.offsets)
            session.fromDevice (juce::MidiMessage::noteOn (2, note++, (juce::uint8) 90), windowStart + offset / rate);

        StandInSession::waitUntil (windowStart + blockPeriod);
        session.playBlock (c.deviceBlock, windowStart + blockPeriod);

        ASSERT_TRUE (session.waitForProbeLines ("midi ", (int) (heardBefore + c.offsets.size())));
        const auto heard = Realtime::probeMidiEvents (session.probe());
        ASSERT_EQ (heard.size(), heardBefore + c.offsets.size());

        for (size_t i = 0; i < c.offsets.size(); ++i)
        {
            const auto& e = heard[heardBefore + i];
            EXPECT_EQ (e.note, firstNote + (int) i);
            EXPECT_NEAR (e.frame, c.offsets[i] % preparedSize, 1) << "note " << e.note << " at " << c.offsets[i];
        }

        // Every chunk was played: the notes sound from the first chunk to the block's end.
        const auto& output = session.lastOutput();

        for (int start = 0; start < c.deviceBlock; start += preparedSize)
        {
            const auto length = juce::jmin (preparedSize, c.deviceBlock - start);
            EXPECT_GT (output.getMagnitude (0, start, length), 0.0f) << "chunk at " << start;
            EXPECT_LT (output.getMagnitude (0, start, length), 4.0f) << "chunk at " << start;
        }
    }

    // The probe's writer has caught up with every block above; none was oversize.
    EXPECT_TRUE (session.probe().linesStartingWith ("oversize").isEmpty())
        << session.probe().linesStartingWith ("oversize").joinIntoString ("\n");
}
