// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerFaultReporter.h"

#include "MidiMessageQueue.h"

#include <iostream>

// Turns two running counters into a few lines on standard error by comparing them at each timer
// tick with what was seen and told before. Drops that keep growing from tick to tick are gathered
// into one burst, told when it pauses or has lasted too long, and the destructor tells the
// remainder. Non-finite blocks are told once, guarded by a flag.
PlayerFaultReporter::PlayerFaultReporter (const MidiMessageQueue& queueToWatch,
                                          const std::atomic<std::uint64_t>& nonFiniteBlocksToWatch)
    : queue (queueToWatch), nonFiniteBlocks (nonFiniteBlocksToWatch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    startTimer (checkIntervalMs);
}

PlayerFaultReporter::~PlayerFaultReporter()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopTimer();

    // Drops of a burst that was still going on are told now rather than lost with the player.
    if (const auto dropped = queue.getNumDropped(); dropped > dropsTold)
        tellDrops (dropped - dropsTold);
}

void PlayerFaultReporter::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto dropped = queue.getNumDropped();
    // Compared with the last check, not with what was told, so that a pause shows while drops are
    // still untold.
    const auto grew = dropped != dropsSeen;
    const auto now = juce::Time::getMillisecondCounter();
    dropsSeen = dropped;

    if (grew && ! burstOpen)
    {
        burstOpen = true;
        burstStart = now;
    }

    // Three drops at one check, two more at the next and none at the third give one line for five.
    // If growth never pauses, the line comes after longestBurstMs and the burst stays open. The
    // unsigned difference stays right when the millisecond counter wraps.
    if (burstOpen && (! grew || now - burstStart >= longestBurstMs))
    {
        tellDrops (dropped - dropsTold);
        dropsTold = dropped;
        burstOpen = grew;
        burstStart = now;
    }

    if (! nonFiniteTold && nonFiniteBlocks.load (std::memory_order_relaxed) > 0)
    {
        nonFiniteTold = true;
        std::cerr << "FenlowHost: the instrument wrote samples that are not numbers (NaN or infinity); "
                     "they are played as silence." << std::endl;
    }
}

void PlayerFaultReporter::tellDrops (std::uint64_t count) const
{
    std::cerr << "FenlowHost: " << count << (count == 1 ? " MIDI message was" : " MIDI messages were")
              << " lost on the way to the instrument (the queue was full, or a system exclusive message was"
                 " longer than "
              << MidiMessageQueue::maxMessageBytes << " bytes)." << std::endl;
}
