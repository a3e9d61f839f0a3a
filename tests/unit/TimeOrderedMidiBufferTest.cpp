// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/player/TimeOrderedMidiBuffer.h"

#include <gtest/gtest.h>

namespace
{
    std::vector<juce::MidiMessage> messagesInTimeOrder()
    {
        std::vector<juce::MidiMessage> messages;
        const juce::uint8 sysexBody[] = { 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21 };

        for (int i = 0; i < 40; ++i)
        {
            // Two events share most positions; a system exclusive message and a one-byte clock ride along.
            const auto position = i / 2 * 7;
            auto m = i % 5 == 0 ? juce::MidiMessage::createSysExMessage (sysexBody, (int) sizeof (sysexBody))
                   : i % 7 == 0 ? juce::MidiMessage::midiClock()
                                : juce::MidiMessage::noteOn (1 + i % 16, i, (juce::uint8) (i + 1));
            m.setTimeStamp (position);
            messages.push_back (m);
        }

        return messages;
    }
}

TEST (TimeOrderedMidiBuffer, appendingInTimeOrderBuildsTheSameBufferAsAddEvent)
{
    juce::MidiBuffer appended, added;

    for (const auto& m : messagesInTimeOrder())
    {
        TimeOrderedMidiBuffer::append (appended, m.getRawData(), m.getRawDataSize(), (int) m.getTimeStamp());
        added.addEvent (m, (int) m.getTimeStamp());
    }

    ASSERT_EQ (appended.data.size(), added.data.size());
    EXPECT_EQ (std::memcmp (appended.data.begin(), added.data.begin(), (size_t) added.data.size()), 0);
    EXPECT_EQ (appended.getNumEvents(), (int) messagesInTimeOrder().size());
    EXPECT_EQ (appended.getLastEventTime(), added.getLastEventTime());
}

TEST (TimeOrderedMidiBuffer, consecutiveRangesSplitABufferAtTheirBoundsAndMoveTheirEvents)
{
    juce::MidiBuffer whole;

    for (const auto& m : messagesInTimeOrder())
        whole.addEvent (m, (int) m.getTimeStamp());

    // The framework's own range copy is the reference.
    auto from = whole.cbegin();

    for (int start = 0; start < 140; start += 32)
    {
        SCOPED_TRACE (start);
        juce::MidiBuffer chunk, expected;
        expected.addEvents (whole, start, 32, -start);
        from = TimeOrderedMidiBuffer::appendRange (chunk, whole, from, start + 32, -start);

        ASSERT_EQ (chunk.data.size(), expected.data.size());
        EXPECT_EQ (std::memcmp (chunk.data.begin(), expected.data.begin(), (size_t) expected.data.size()), 0);
    }

    EXPECT_TRUE (from == whole.cend());
}

TEST (TimeOrderedMidiBuffer, aMessageTooLongForTheSizeFieldIsRefusedInEveryBuildAndTheBufferStaysReadable)
{
    // 65 536 bytes and more do not fit the layout's 16-bit size: written, the size would wrap and
    // the rest of the message would be read as events. The framework's addEvent refuses them too.
    // From 65 530 bytes on, the size with its 6 header bytes wraps where the buffer counts its
    // events: refused as well.
    const auto sysex = [] (int length)
    {
        std::vector<juce::uint8> bytes ((size_t) length, 0x11);
        bytes.front() = 0xf0;
        bytes.back() = 0xf7;
        return bytes;
    };

    const auto tooLong = sysex (0x10000), longest = sysex (65529);
    const juce::uint8 noteOn[] = { 0x90, 60, 100 }, noteOff[] = { 0x80, 60, 0 };

    juce::MidiBuffer appended, added;
    EXPECT_TRUE (TimeOrderedMidiBuffer::append (appended, noteOn, 3, 0));
    EXPECT_FALSE (TimeOrderedMidiBuffer::append (appended, tooLong.data(), (int) tooLong.size(), 5));
    EXPECT_FALSE (TimeOrderedMidiBuffer::append (appended, sysex (65530).data(), 65530, 5));
    EXPECT_FALSE (TimeOrderedMidiBuffer::append (appended, noteOn, 0, 5));
    EXPECT_TRUE (TimeOrderedMidiBuffer::append (appended, longest.data(), (int) longest.size(), 6));
    EXPECT_TRUE (TimeOrderedMidiBuffer::append (appended, noteOff, 3, 7));

    added.addEvent (noteOn, 3, 0);
    added.addEvent (tooLong.data(), (int) tooLong.size(), 5);
    added.addEvent (longest.data(), (int) longest.size(), 6);
    added.addEvent (noteOff, 3, 7);

    ASSERT_EQ (appended.data.size(), added.data.size());
    EXPECT_EQ (std::memcmp (appended.data.begin(), added.data.begin(), (size_t) added.data.size()), 0);
    EXPECT_EQ (appended.getNumEvents(), 3);
}
