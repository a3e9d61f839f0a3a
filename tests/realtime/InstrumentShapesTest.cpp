// SPDX-License-Identifier: GPL-3.0-or-later
//
// Instruments unlike the plain stand-in, through the framework's VST format and the host's player:
// system exclusive messages longer than a block can carry, one output or more than the device has,
// output that is not all numbers.

#include "StandInSession.h"

#include "support/StandardErrorCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using Realtime::StandInSession;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double blockPeriod = blockSize / rate;

    // Plays `blocks` device blocks, with `messages` from the device stamped during the first, so
    // that they reach the instrument at the start of the second. Calls `afterBlock (index)` after
    // each block, with the device's output in session.lastOutput().
    template <typename AfterBlock>
    void play (StandInSession& session, const std::vector<juce::MidiMessage>& messages, int blocks, AfterBlock&& afterBlock)
    {
        const auto start = StandInSession::now() + 0.002;
        StandInSession::waitUntil (start);

        for (int b = 0; b < blocks; ++b)
        {
            session.playBlock (blockSize, start + b * blockPeriod);

            if (b == 0)
                for (const auto& m : messages)
                    session.fromDevice (m, start + 0.001);

            afterBlock (b);
        }
    }

    juce::MidiMessage sysex (int totalLength)
    {
        std::vector<juce::uint8> body ((size_t) totalLength - 2);

        for (size_t i = 0; i < body.size(); ++i)
            body[i] = (juce::uint8) (i % 0x7f);

        return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
    }

    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }
}

//==============================================================================
// A block's MIDI buffer stores an event's size in 16 bits. A longer message would have its size
// wrapped and its remaining bytes read as events; the host refuses it at the queue instead, counts
// it as dropped, and tells the user on standard error, from the message thread.
TEST (OversizedSysex, aMessageOverTheLimitNeverReachesTheInstrumentIsCountedAndToldWhileTheRestPlays)
{
    StandInSession session (rate, blockSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();
    const TestSupport::StandardErrorCapture standardError;

    // The longest message passes whole; longer ones are refused, the notes around them play.
    const struct { int length; bool passes; } cases[] { { 65529, true }, { 0x10000, false }, { 81920, false } };
    std::uint64_t refused = 0;
    int eventsHeard = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        play (session, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), sysex (c.length),
                         juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0) },
              3, [] (int) {});

        // The MIDI thread (here the test's) only counts: nothing is written where a message is refused.
        refused += c.passes ? 0 : 1;
        EXPECT_EQ (session.player.getNumDroppedMidiMessages(), refused);
        EXPECT_TRUE (standardError.linesContaining ("MIDI message").isEmpty());

        // Waited for without running the message loop, so that the drops below make one burst.
        const auto expected = c.passes ? juce::StringArray ("midi status=0x90 data1=60 data2=100",
                                                            "sysex bytes=" + juce::String (c.length),
                                                            "midi status=0x80 data1=60 data2=0")
                                       : juce::StringArray ("midi status=0x90 data1=60 data2=100",
                                                            "midi status=0x80 data1=60 data2=0");
        juce::StringArray heard;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (heard.size() < expected.size() && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::Thread::sleep (5);
            heard.clear();

            for (auto line : session.probe().lines())
                if (line.startsWith ("midi ") || line.startsWith ("sysex "))
                    heard.add (line.replace (line.fromFirstOccurrenceOf ("frame=", true, false)
                                                 .upToFirstOccurrenceOf (" ", true, false), {}));

            heard.removeRange (0, eventsHeard);
        }

        EXPECT_EQ (heard, expected) << session.probe().getFile().loadFileAsString();
        eventsHeard += heard.size();
    }

    // One line for the burst of two drops, written once the message loop runs its check.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return standardError.linesContaining ("MIDI message").size() == 1; }));
    TestSupport::runLoopUntil ([] { return false; }, 3 * PlayerFaultReporter::checkIntervalMs);
    EXPECT_EQ (standardError.linesContaining ("MIDI message"),
               juce::StringArray ("FenlowHost: 2 MIDI messages were lost on the way to the instrument (the queue was "
                                  "full, or a system exclusive message was longer than 65529 bytes)."));
}

//==============================================================================
// Every instrument is heard on the device's first two outputs. One with a single output is heard
// on both, the same samples, in the middle; one with two or more keeps its first two there as
// they are (the stand-in writes its tone to its first two outputs, zeros to the rest), however
// many it has and however many outputs the device has (the device dialog lets the user enable
// every output a JACK server offers). Outputs beyond those are written, never left as they were.
TEST (OutputChannels, everyInstrumentIsHeardOnTheFirstTwoOutputsOfAnyDeviceAMonoOneInTheMiddle)
{
    const struct { const char* plugin; int deviceOutputs; } cases[] {
        { "FenlowStandInOutputs1.so", 2 }, { "FenlowStandIn.so", 2 }, { "FenlowStandInOutputs8.so", 2 },
        { "FenlowStandInOutputs32.so", 2 }, { "FenlowStandInOutputs1.so", 32 }, { "FenlowStandInOutputs8.so", 32 },
        { "FenlowStandInOutputs32.so", 32 }, { "FenlowStandInOutputs32.so", 64 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.plugin) + " on " + juce::String (c.deviceOutputs) + " outputs");
        StandInSession session (rate, blockSize, c.plugin, c.deviceOutputs);
        ASSERT_TRUE (session.isLoaded()) << session.error();

        float left = 0, right = 0, others = 0;
        int samplesApart = 0;

        play (session, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) }, 8, [&] (int)
        {
            const auto& out = session.lastOutput();
            left = juce::jmax (left, out.getMagnitude (0, 0, blockSize));
            right = juce::jmax (right, out.getMagnitude (1, 0, blockSize));

            for (int channel = 2; channel < c.deviceOutputs; ++channel)
                others = juce::jmax (others, out.getMagnitude (channel, 0, blockSize));

            for (int i = 0; i < blockSize; ++i)
                samplesApart += sameBits (out.getSample (0, i), out.getSample (1, i)) ? 0 : 1;
        });

        EXPECT_GT (left, 0.05f);
        EXPECT_GT (right, 0.05f);
        EXPECT_LT (left, 1.0f);
        EXPECT_EQ (samplesApart, 0);
        EXPECT_EQ (others, 0.0f);
        EXPECT_EQ (session.player.getNumNonFiniteBlocks(), 0u);
    }
}

//==============================================================================
// An instrument that writes NaN and infinities (the stand-in variant writes them at frames 0 to 2
// of its first output in every block, and finite values at the edges of the range at frames 3 to
// 5): the device gets 0 for each of them, every finite sample as it was written, each such block
// is counted, and the user is told once, on standard error, from the message thread.
TEST (NonFiniteOutput, notANumberAndInfinityReachTheDeviceAsZeroFiniteSamplesPassUntouchedAndTheUserIsToldOnce)
{
    StandInSession session (rate, blockSize, "FenlowStandInNonFinite.so");
    ASSERT_TRUE (session.isLoaded()) << session.error();
    const TestSupport::StandardErrorCapture standardError;

    constexpr int blocks = 8;
    int nonFiniteSeen = 0, unlike = 0;
    float tone = 0;

    play (session, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) }, blocks, [&] (int)
    {
        const auto& out = session.lastOutput();

        for (int i = 0; i < blockSize; ++i)
            nonFiniteSeen += (std::isfinite (out.getSample (0, i)) ? 0 : 1) + (std::isfinite (out.getSample (1, i)) ? 0 : 1);

        EXPECT_TRUE (sameBits (out.getSample (0, 0), 0.0f));
        EXPECT_TRUE (sameBits (out.getSample (0, 1), 0.0f));
        EXPECT_TRUE (sameBits (out.getSample (0, 2), 0.0f));
        EXPECT_TRUE (sameBits (out.getSample (0, 3), std::numeric_limits<float>::max()));
        EXPECT_TRUE (sameBits (out.getSample (0, 4), std::numeric_limits<float>::denorm_min()));
        EXPECT_TRUE (sameBits (out.getSample (0, 5), -0.0f));

        // Beyond the marked frames the first output carries the tone as the second does.
        for (int i = 6; i < blockSize; ++i)
            unlike += sameBits (out.getSample (0, i), out.getSample (1, i)) ? 0 : 1;

        tone = juce::jmax (tone, out.getMagnitude (1, 0, blockSize));
    });

    EXPECT_EQ (nonFiniteSeen, 0);
    EXPECT_EQ (unlike, 0);
    EXPECT_GT (tone, 0.05f);
    EXPECT_EQ (session.player.getNumNonFiniteBlocks(), (std::uint64_t) blocks);

    // Nothing was written by the audio thread; the message thread says it once, however many
    // blocks follow.
    EXPECT_TRUE (standardError.linesContaining ("not numbers").isEmpty());
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return standardError.linesContaining ("not numbers").size() == 1; }));
    play (session, {}, blocks, [] (int) {});
    TestSupport::runLoopUntil ([] { return false; }, 3 * PlayerFaultReporter::checkIntervalMs);
    EXPECT_EQ (standardError.linesContaining ("not numbers"),
               juce::StringArray ("FenlowHost: the instrument wrote samples that are not numbers (NaN or infinity); "
                                  "they are played as silence."));
    EXPECT_EQ (session.player.getNumNonFiniteBlocks(), (std::uint64_t) (2 * blocks));
}
