// SPDX-License-Identifier: GPL-3.0-or-later
//
// The player's own ways of handing a VST 2.4 instrument its events (system exclusive from its own
// event list, blocks of more than 256 events in several calls) with the stand-in through the
// framework's VST format, in the binary the sanitized builds run: every message arrives whole and
// in order. (tests/realtime counts what these paths allocate, in a binary of its own.)

#include "realtime/ProbeMidi.h"
#include "realtime/StandInSession.h"

#include <gtest/gtest.h>

using Realtime::StandInSession;

TEST (VstEventDelivery, systemExclusiveAndBlocksOfMoreThan256MessagesReachTheInstrumentWholeAndInOrder)
{
    constexpr int blockSize = 512;
    constexpr double period = blockSize / 48000.0;

    const auto sysex = [] (int totalLength)
    {
        std::vector<juce::uint8> body ((size_t) totalLength - 2);

        for (size_t i = 0; i < body.size(); ++i)
            body[i] = (juce::uint8) ((i * 7) % 0x7f);

        return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
    };

    std::vector<juce::MidiMessage> many;

    for (int i = 0; i < 600; ++i)
        many.push_back (juce::MidiMessage::controllerEvent (1 + i % 16, 1, i % 128));

    const struct { const char* plugin; int outputs; std::vector<juce::MidiMessage> messages; } rows[] = {
        { "FenlowStandIn.so", 2, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), sysex (5), sysex (65529),
                                   juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), sysex (300) } },
        { "FenlowStandIn.so", 2, many },
        { "FenlowStandInOutputs64.so", 64, { sysex (1024), juce::MidiMessage::noteOn (2, 61, (juce::uint8) 90) } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.plugin) + ", " + juce::String ((int) row.messages.size()) + " messages");
        StandInSession session (48000.0, blockSize, row.plugin, row.outputs);
        ASSERT_TRUE (session.isLoaded()) << session.error();

        const auto start = StandInSession::now() + 0.002;
        StandInSession::waitUntil (start);

        for (int b = 0; b < 4; ++b)
        {
            session.playBlock (blockSize, start + b * period);

            if (b == 0)
                for (const auto& m : row.messages)
                    session.fromDevice (m, start + 0.001);
        }

        juce::StringArray expected;

        for (const auto& m : row.messages)
            expected.add (Realtime::probeWordsFor (m));

        EXPECT_EQ (Realtime::heardMessages (session.probe(), expected.size()), expected);
        EXPECT_EQ (session.player.getNumDroppedMidiMessages(), 0u);
    }
}
