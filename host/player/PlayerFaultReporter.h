// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

class MidiMessageQueue;

//==============================================================================
/**
    Tells the user, on standard error, what the audio and MIDI threads can only count: MIDI
    messages the player's queue dropped, and blocks in which the plug-in wrote samples that are not
    numbers. Those threads never write or log; this timer reads their counters on the message
    thread, in every build.

    - Dropped MIDI: one line per burst of drops, with the burst's count, once a check finds no new
      drop (a flood that never pauses is told every few seconds); what is still untold when the
      reporter goes is told then.
    - Non-finite output: one line, the first time a block has it.

    Owned by the player, which outlives both counters' writers. Message thread only (asserted in Debug builds).
*/
class PlayerFaultReporter final : private juce::Timer
{
public:
    PlayerFaultReporter (const MidiMessageQueue& queueToWatch, const std::atomic<std::uint64_t>& nonFiniteBlocksToWatch);
    ~PlayerFaultReporter() override;

    // Once a second: often enough for a line on standard error, seldom enough not to wake an
    // idle host for it.
    static constexpr int checkIntervalMs = 1000;
    static constexpr juce::uint32 longestBurstMs = 5000;

private:
    void timerCallback() override;
    void tellDrops (std::uint64_t count) const;

    const MidiMessageQueue& queue;
    const std::atomic<std::uint64_t>& nonFiniteBlocks;

    std::uint64_t dropsSeen = 0, dropsTold = 0;
    bool burstOpen = false;
    juce::uint32 burstStart = 0;
    bool nonFiniteTold = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayerFaultReporter)
};
