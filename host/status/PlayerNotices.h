// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HostNotices.h"
#include "host/player/TavimorPluginProcessorPlayer.h"

//==============================================================================
/**
    Shows in the window what the player can only count, beside the lines its own reporter writes
    on standard error: the audio thread left at normal priority, dropouts while playing, MIDI
    messages lost on the way to the instrument, and samples that were not numbers.

    A count that grows is shown as one line whose number goes up, at most once a second (this
    timer's pace), and the line goes after Times::quietMs without growth: a burst of trouble is told
    while it matters, and an old one does not stay on the screen for the rest of the evening.
    Dropouts in the first Times::startGraceMs after a device started are not told: a device and its
    server settle as they start, and the musician has not begun to play. Nor are those of a
    device's last moments: a dropout is told only once the device has gone on playing for a whole
    check after it. Priority is told for as
    long as it holds.

    Message thread only. The player and the notices must outlive it.
*/
class PlayerNotices final : private juce::Timer
{
public:
    /** How long a line stays after its count last grew, and how long after a device's start
        its dropouts are not told; the product's times unless a test shortens them. */
    struct Times
    {
        int quietMs, startGraceMs;
    };

    static constexpr Times productTimes { 60000, 3000 };

    PlayerNotices (const TavimorPluginProcessorPlayer& player, HostNotices& notices);
    PlayerNotices (const TavimorPluginProcessorPlayer& player, HostNotices& notices, Times times);
    ~PlayerNotices() override;

    static constexpr int checkIntervalMs = 1000;

    /** The lines, for a count of events in the current burst. */
    static juce::String describeDropouts (std::uint64_t count);
    static juce::String describeLostMidi (std::uint64_t count);
    static juce::String describeNonFiniteOutput();
    static juce::String describeNormalPriority();

    /** Looks at the player's counts now, as the timer does. */
    void check();

private:
    /** One count told as a line while it grows, and for quietMs after. */
    class Burst final
    {
    public:
        Burst (HostNotices::Kind kind, juce::String (*describe) (std::uint64_t));
        /** Growth since the last update is told unless tellGrowth is false (it is then taken as
            the new start); a line goes after quietMs without told growth. */
        void update (std::uint64_t total, double nowMs, int quietMs, HostNotices& notices, bool tellGrowth = true);

    private:
        const HostNotices::Kind kind;
        juce::String (*const describe) (std::uint64_t);
        std::optional<std::uint64_t> seen;
        std::uint64_t burstStart = 0;
        double lastGrowthMs = 0.0;
        bool shown = false;
    };

    void timerCallback() override;

    const TavimorPluginProcessorPlayer& player;
    HostNotices& notices;
    const Times times;

    Burst dropouts, lostMidi, nonFiniteBlocks;

    // The device start the dropouts' grace counts from, and the count as the last checks read it.
    int startSeen = -1;
    double startMs = 0.0;
    std::uint64_t dropoutsOneCheckAgo = 0, dropoutsTwoChecksAgo = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayerNotices)
};
