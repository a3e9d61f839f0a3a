// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

//==============================================================================
/**
    MIDI on its way from the threads that receive it (MIDI inputs, the message thread) to the
    audio thread: a bounded, lock-free queue of fixed slots with any number of producers and one
    consumer (after Vyukov's bounded queue). A message takes as many consecutive slots as its
    bytes need, so system exclusive messages pass whole. When the queue is full, new messages are
    dropped and counted rather than waited for; so is a message longer than a juce::MidiBuffer
    event can be (its size is stored in 16 bits), which no block could carry intact.

    Threads: push() from any thread; popWhile() from one consumer at a time (the audio callback,
    or the message thread while no callback can run); getNumDropped() from any thread.
*/
class MidiMessageQueue final
{
public:
    MidiMessageQueue();

    /** Queues a message of numBytes bytes with its time stamp, or drops it (and counts the drop)
        when the queue has no room for it. Wait-free apart from retries against other producers;
        never allocates. */
    bool push (const juce::uint8* data, int numBytes, double timeStamp) noexcept;

    /** Takes messages in order while the next one's time stamp satisfies `accept`, handing each to
        `use (bytes, numBytes, timeStamp)`. The bytes are valid during that call only. */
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

    /** Takes every message that is in the queue and throws it away. Consumer only. */
    void discardAll() noexcept;

    /** Messages that push() dropped since construction: the queue was full, or the message was
        longer than maxMessageBytes. */
    std::uint64_t getNumDropped() const noexcept { return numDropped.load (std::memory_order_relaxed); }

    // A second of dense MIDI (about 3000 three-byte messages a second on a 31250 baud cable).
    static constexpr size_t numSlots = 4096;
    static constexpr int bytesPerSlot = 20;
    static constexpr int ringBytes = (int) numSlots * bytesPerSlot;

    // The longest message a block's juce::MidiBuffer can hold (TimeOrderedMidiBuffer::maxEventBytes):
    // it counts an event's size, with its 6 header bytes, in 16 bits.
    static constexpr int maxMessageBytes = 0xffff - 6;
    static_assert (maxMessageBytes <= ringBytes);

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
    alignas (64) std::atomic<std::uint64_t> numDropped { 0 };
    alignas (64) size_t readPosition = 0;
    std::array<juce::uint8, (size_t) maxMessageBytes> joined {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMessageQueue)
};
