// SPDX-License-Identifier: GPL-3.0-or-later
#include "MidiMessageQueue.h"

// Producers and the consumer hand slots to each other through each slot's sequence number. A slot
// is free for position p when its number is p, and readable when it is p + 1; popWhile() then adds
// numSlots to p, which frees it for the next lap. Numbering the slots from 0 here makes the whole
// first lap free. push() claims a run of positions, fills the slots and then publishes them.
MidiMessageQueue::MidiMessageQueue()
{
    for (size_t i = 0; i < numSlots; ++i)
        slots[i].sequence.store (i, std::memory_order_relaxed);
}

bool MidiMessageQueue::push (const juce::uint8* data, int numBytes, double timeStamp) noexcept
{
    if (numBytes <= 0)
        return false;

    if (numBytes > maxMessageBytes)
    {
        numDropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    // Rounded up: 20 bytes take one slot, 21 take two.
    const auto needed = (size_t) ((numBytes + bytesPerSlot - 1) / bytesPerSlot);

    auto position = writePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        // The consumer frees slots in order, so when the last slot needed is free, all are.
        const auto last = position + needed - 1;
        // Zero means free in this lap, negative still occupied from the lap before (the queue is
        // full), positive already taken by another producer since position was read.
        const auto difference = (std::ptrdiff_t) (slots[last & mask].sequence.load (std::memory_order_acquire) - last);

        if (difference == 0)
        {
            // A failed exchange loads the current write position into position, so the next turn
            // checks the slots afresh.
            if (writePosition.compare_exchange_weak (position, position + needed, std::memory_order_relaxed))
                break;
        }
        else if (difference < 0)
        {
            numDropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            position = writePosition.load (std::memory_order_relaxed);
        }
    }

    auto& head = slots[position & mask];
    head.timeStamp = timeStamp;
    head.numBytes = numBytes;
    head.numSlotsUsed = (int) needed;

    for (size_t i = 0; i < needed; ++i)
    {
        const auto offset = (int) i * bytesPerSlot;
        std::memcpy (slots[(position + i) & mask].bytes.data(), data + offset,
                     (size_t) juce::jmin (bytesPerSlot, numBytes - offset));
    }

    // The head is published last: once the consumer sees it, the whole message is there.
    for (auto i = needed; --i > 0;)
        slots[(position + i) & mask].sequence.store (position + i + 1, std::memory_order_release);

    head.sequence.store (position + 1, std::memory_order_release);
    return true;
}

void MidiMessageQueue::discardAll() noexcept
{
    popWhile ([] (double) { return true; }, [] (const juce::uint8*, int, double) {});
}
