// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/player/MidiMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    struct Popped
    {
        Bytes bytes;
        double timeStamp;
    };

    std::vector<Popped> popAll (MidiMessageQueue& queue)
    {
        std::vector<Popped> popped;
        queue.popWhile ([] (double) { return true; },
                        [&] (const juce::uint8* data, int numBytes, double stamp)
                        {
                            popped.push_back ({ Bytes (data, data + numBytes), stamp });
                        });
        return popped;
    }

    bool push (MidiMessageQueue& queue, const Bytes& bytes, double stamp = 0.0)
    {
        return queue.push (bytes.data(), (int) bytes.size(), stamp);
    }

    // A system exclusive message of the given total length, each byte telling its place.
    Bytes sysex (int length)
    {
        Bytes bytes ((size_t) length);
        bytes.front() = 0xf0;

        for (int i = 1; i < length - 1; ++i)
            bytes[(size_t) i] = (juce::uint8) (i % 0x7f);

        bytes.back() = 0xf7;
        return bytes;
    }

    const Bytes noteOn { 0x90, 60, 100 };
    constexpr auto slotBytes = MidiMessageQueue::bytesPerSlot;
    constexpr auto numSlots = (int) MidiMessageQueue::numSlots;

    // The queue is large; tests keep it on the heap as the player does.
    std::unique_ptr<MidiMessageQueue> makeQueue() { return std::make_unique<MidiMessageQueue>(); }
}

TEST (MidiMessageQueue, messagesOfAnyLengthComeOutWholeInOrderWithTheirStamps)
{
    auto queue = makeQueue();

    // One slot, exactly one slot, one byte more, several slots; then, alone, the longest message
    // a block can carry.
    const std::vector<std::vector<Bytes>> rounds { { noteOn, sysex (slotBytes), sysex (slotBytes + 1), sysex (5 * slotBytes + 7), { 0xc0, 3 } },
                                                   { sysex (65529) } };

    for (const auto& messages : rounds)
    {
        for (size_t i = 0; i < messages.size(); ++i)
            ASSERT_TRUE (push (*queue, messages[i], 1.0 + (double) i)) << i;

        const auto popped = popAll (*queue);
        ASSERT_EQ (popped.size(), messages.size());

        for (size_t i = 0; i < messages.size(); ++i)
        {
            EXPECT_EQ (popped[i].bytes, messages[i]) << i;
            EXPECT_EQ (popped[i].timeStamp, 1.0 + (double) i) << i;
        }
    }

    EXPECT_EQ (queue->getNumDropped(), 0u);
}

TEST (MidiMessageQueue, aMessageWrapsAroundTheRingsEndIntact)
{
    auto queue = makeQueue();

    // Two three-slot messages straddle the ring's end, at each of the offsets they can take.
    for (int before = 1; before <= 3; ++before)
    {
        SCOPED_TRACE (before);

        for (int i = 0; i < numSlots - before; ++i)
            ASSERT_TRUE (push (*queue, noteOn));

        ASSERT_EQ (popAll (*queue).size(), (size_t) (numSlots - before));

        const auto straddling = sysex (3 * slotBytes - 2);
        ASSERT_TRUE (push (*queue, straddling, 7.0));
        ASSERT_TRUE (push (*queue, noteOn, 8.0));

        const auto popped = popAll (*queue);
        ASSERT_EQ (popped.size(), 2u);
        EXPECT_EQ (popped[0].bytes, straddling);
        EXPECT_EQ (popped[0].timeStamp, 7.0);
        EXPECT_EQ (popped[1].bytes, noteOn);

        // Back to the ring's start for the next offset.
        const auto used = (numSlots - before + 4) % numSlots;

        for (int i = 0; i < numSlots - used; ++i)
            ASSERT_TRUE (push (*queue, noteOn));

        popAll (*queue);
    }

    EXPECT_EQ (queue->getNumDropped(), 0u);
}

TEST (MidiMessageQueue, aFullQueueDropsAndCountsNewMessagesThenRecoversOnceRead)
{
    auto queue = makeQueue();

    for (int i = 0; i < numSlots; ++i)
        ASSERT_TRUE (push (*queue, noteOn, (double) i));

    EXPECT_FALSE (push (*queue, noteOn));
    EXPECT_FALSE (push (*queue, sysex (2 * slotBytes)));
    EXPECT_EQ (queue->getNumDropped(), 2u);

    // What was queued before it filled is all there, in order; the dropped messages are not.
    auto popped = popAll (*queue);
    ASSERT_EQ (popped.size(), (size_t) numSlots);
    EXPECT_EQ (popped.back().timeStamp, numSlots - 1.0);

    // Room again, a partial read frees just what it read.
    for (int i = 0; i < numSlots; ++i)
        ASSERT_TRUE (push (*queue, noteOn, (double) i));

    queue->popWhile ([] (double stamp) { return stamp < 2.0; }, [] (const juce::uint8*, int, double) {});
    EXPECT_TRUE (push (*queue, sysex (2 * slotBytes)));
    EXPECT_FALSE (push (*queue, noteOn));
    EXPECT_EQ (queue->getNumDropped(), 3u);

    popped = popAll (*queue);
    ASSERT_EQ (popped.size(), (size_t) numSlots - 1);
    EXPECT_EQ (popped.back().bytes, sysex (2 * slotBytes));

    // A message larger than the whole ring can never fit.
    EXPECT_FALSE (push (*queue, sysex (MidiMessageQueue::ringBytes + 1)));
    EXPECT_EQ (queue->getNumDropped(), 4u);
}

TEST (MidiMessageQueue, aMessageLongerThanABlockCanCarryIsRefusedAndCountedWithTheDrops)
{
    auto queue = makeQueue();

    // A block's MIDI buffer counts an event's size, with its 6 header bytes, in 16 bits: 65 529
    // bytes is the most it can carry, however much room the ring (81 920 bytes) has. Each size
    // alone in an empty queue.
    const struct { int length; bool passes; } cases[] { { 65529, true }, { 65530, false }, { 0x10000, false },
                                                        { 70000, false }, { 81920, false } };
    std::uint64_t refused = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        EXPECT_EQ (push (*queue, sysex (c.length), 1.0), c.passes);
        EXPECT_TRUE (push (*queue, noteOn, 2.0));

        refused += c.passes ? 0 : 1;
        EXPECT_EQ (queue->getNumDropped(), refused);

        // What passed is whole, and the note behind a refused message still comes through.
        const auto popped = popAll (*queue);
        ASSERT_EQ (popped.size(), c.passes ? 2u : 1u);
        EXPECT_EQ (popped.back().bytes, noteOn);

        if (c.passes)
        {
            EXPECT_EQ (popped.front().bytes, sysex (c.length));
        }
    }
}

TEST (MidiMessageQueue, concurrentProducersLoseNothingTheConsumerHasRoomForAndKeepEachOnesOrder)
{
    auto queue = makeQueue();

    constexpr int numProducers = 4;
    constexpr int perProducer = 20000;
    std::atomic<bool> go { false };
    std::vector<std::thread> producers;

    // Each producer's messages carry its number and a running count; every fourth is a system
    // exclusive message over several slots, so claims of different sizes interleave.
    for (int p = 0; p < numProducers; ++p)
    {
        producers.emplace_back ([&, p]
        {
            while (! go.load())
                std::this_thread::yield();

            for (int i = 0; i < perProducer; ++i)
            {
                auto bytes = i % 4 == 0 ? sysex (2 * slotBytes + 5) : Bytes { 0x90, 0, 0 };
                bytes[1] = (juce::uint8) p;
                bytes[2] = (juce::uint8) (i % 128);

                // A full queue is not a loss here: the producer tries again, so every message arrives.
                while (! queue->push (bytes.data(), (int) bytes.size(), (double) i))
                    std::this_thread::yield();
            }
        });
    }

    go.store (true);

    std::vector<int> next (numProducers, 0);
    int received = 0;
    bool intact = true;

    while (received < numProducers * perProducer)
    {
        const auto receivedBefore = received;
        queue->popWhile ([] (double) { return true; },
                         [&] (const juce::uint8* data, int numBytes, double stamp)
                         {
                             const auto p = (int) data[1];
                             const auto i = next[(size_t) p]++;
                             const auto expectedBytes = i % 4 == 0 ? 2 * slotBytes + 5 : 3;
                             intact = intact && numBytes == expectedBytes && stamp == (double) i
                                   && data[2] == (juce::uint8) (i % 128)
                                   && (i % 4 != 0 || data[numBytes - 1] == 0xf7);
                             ++received;
                         });

        if (received == receivedBefore)
            std::this_thread::yield();
    }

    for (auto& t : producers)
        t.join();

    EXPECT_TRUE (intact);
    EXPECT_EQ (next, std::vector<int> (numProducers, perProducer));
    EXPECT_TRUE (popAll (*queue).empty());
}
