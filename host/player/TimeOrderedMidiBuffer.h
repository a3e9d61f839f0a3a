// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/**
    Building a juce::MidiBuffer whose events arrive in time order.

    MidiBuffer::addEvent finds each event's place by walking the buffer from its start, so a block
    of n events built with it costs n * n / 2 steps: at a thousand events a block that walk costs
    more than the plug-in. Events that come in time order belong at the end; append() puts them
    there directly, through the buffer's public byte array, in the layout the buffer's own
    iterator reads (a 32-bit sample position, a 16-bit size, the bytes). The tests compare the
    result with what addEvent builds, byte for byte, so a framework that lays its events out
    differently fails them rather than the sound.

    Any thread; no allocation while the buffer has room (see juce::MidiBuffer::ensureSize).
*/
struct TimeOrderedMidiBuffer final
{
    // The longest message a juce::MidiBuffer handles throughout: it stores an event's size in 16
    // bits, and some of its operations (getNumEvents, addEvent's search) add the 6 header bytes
    // to that in 16 bits too.
    static constexpr int maxEventBytes = 0xffff - 6;

    /** Appends one whole MIDI message at samplePosition, which must not be earlier than the
        buffer's last event. The caller keeps that; it is not asserted here, because the buffer
        finds its last event's time only by walking every event, which would build a block in
        n * n / 2 steps on the audio thread of every Debug build, the tests' included (under
        ThreadSanitizer, 150 ms for a block of 1 360 events: a late block carries more MIDI, so
        the next one is later still, until the queue overflows).

        A message the layout cannot describe (empty, or over maxEventBytes) is refused in every
        build, as MidiBuffer::addEvent refuses what does not fit its 16-bit size: written, the size
        would wrap and the rest of the message would be read as events. Returns whether the
        message was appended. */
    static bool append (juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int samplePosition) noexcept
    {
        if (numBytes <= 0 || numBytes > maxEventBytes)
            return false;

        auto& data = buffer.data;
        const auto offset = data.size();
        data.insertMultiple (offset, 0, (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + numBytes);

        auto* d = data.begin() + offset;
        juce::writeUnaligned<juce::int32> (d, samplePosition);
        d += sizeof (juce::int32);
        juce::writeUnaligned<juce::uint16> (d, (juce::uint16) numBytes);
        d += sizeof (juce::uint16);
        std::memcpy (d, bytes, (size_t) numBytes);
        return true;
    }

    /** Appends the events of `source` from `from` on that lie before endSample, moved by
        sampleOffset, and returns where it stopped, so that consecutive ranges continue there. */
    static juce::MidiBufferIterator appendRange (juce::MidiBuffer& destination, const juce::MidiBuffer& source,
                                                 juce::MidiBufferIterator from, int endSample, int sampleOffset) noexcept
    {
        const auto end = source.cend();
        [[maybe_unused]] auto previousPosition = 0;

        for (; from != end; ++from)
        {
            const auto event = *from;
            jassert (event.samplePosition >= previousPosition);   // a source in time order
            previousPosition = event.samplePosition;

            if (event.samplePosition >= endSample)
                break;

            append (destination, event.data, event.numBytes, event.samplePosition + sampleOffset);
        }

        return from;
    }
};
