// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

//==============================================================================
/**
    Where each audio block starts on the system clock that stamps MIDI input, for devices that
    don't say.

    A device asks for a block when it has room for one: at a boundary of its own sample clock. The
    callback runs when the audio thread next gets a core, so it arrives at that boundary or later,
    never earlier, and how much later changes from one callback to the next. The samples don't:
    the boundaries lie on a straight line against the samples played, whose slope is the length
    of a device sample on the system clock (the nominal one, off by the error between the two
    crystals).

    The clock keeps the callbacks of the last few seconds as points (samples played, arrival),
    the earliest of each small group of blocks, and fits that line from below. Of the lines under
    every point, the one that lies highest at their middle (the edge of their lower convex hull
    there: the linear program that clock synchronisation uses for delays that are never negative)
    is the most likely if lateness falls off exponentially; the clock takes the mean of all the
    lines under the points, each weighted by its likelihood, lowered by the lateness the points
    it rests on are likely to have. Such lines rest on the earliest callbacks, which lie on the
    boundaries themselves; their error falls as one over the number of points. A filter that
    averages the arrivals (a delay-locked loop) converges as one over their square root, and would
    put the blocks at the callbacks' mean lateness rather than at the boundaries. A block's start
    is never put after its own callback: a message stamped later can't have arrived yet.

    A callback later than three quarters of a period (one that ran a block late, or one the device
    skipped) moves the grid on by whole periods, and one that then comes early moves it back, so
    the points stay on one line. A callback that otherwise comes before its block's start, as a
    device filling its buffer ahead does, anchors a new line; so does one after callbacks have
    stopped for a while, and the first after reset() (a device start). Until enough points have
    gathered after an anchor, the line keeps the slope learnt before (the nominal one after
    reset()) and rests on the earliest point.

    Audio thread only, after reset() on the message thread before the device's first callback.
    Pure arithmetic on fixed storage: nothing allocates, locks or reads a clock; the caller passes
    the time in. A block costs a few operations; the line is refitted as each group completes, a
    pass over the groups and one over their hull.
*/
class AudioBlockClock final
{
public:
    AudioBlockClock() = default;

    /** Forgets the line and the rate it learnt; the next block anchors a new one. */
    void reset (double sampleRate) noexcept;

    /** The start, in seconds on the system clock, of the block of numSamples that the current
        callback plays, given the time at which the callback began. Once per callback. */
    double blockStart (int numSamples, double now) noexcept;

    /** The device's samples per second of the system clock, as the line has learnt it (the
        nominal rate until it has). */
    double getSamplesPerSecond() const noexcept { return secondsPerSample > 0.0 ? 1.0 / secondsPerSample : 0.0; }

    /** Whether the callback of the last blockStart() came more than a whole period after its
        block was due on the grid: the listener heard a gap, or the device bridged one from its
        buffer. */
    bool wasLastCallbackLate() const noexcept { return lastCallbackLate; }

    // The line is fitted to the earliest callback of each group of blocksPerGroup, over the last
    // numGroups groups: about 22 s of 512-sample blocks at 48 kHz.
    static constexpr int blocksPerGroup = 16;
    static constexpr int numGroups = 128;
    static_assert ((numGroups & (numGroups - 1)) == 0, "the groups' ring wraps with a mask");

private:
    struct Point
    {
        double samples = 0.0, seconds = 0.0;
    };

    double anchor (int numSamples, double now) noexcept;
    void add (Point) noexcept;
    const Point& group (int age) const noexcept;   // 0 = oldest
    void fitLine() noexcept;

    struct Tilts
    {
        double weight, tilt;
    };

    static Tilts integrateTilts (double sharpness, double below, double fromMiddle, double from, double to) noexcept;
    double lineAt (double samples) const noexcept { return lineSeconds + (samples - lineSamples) * secondsPerSample; }

    double nominalSecondsPerSample = 0.0;

    // The line: a point on it, and its slope (the length of a device sample on the system clock).
    double lineSamples = 0.0, lineSeconds = 0.0, secondsPerSample = 0.0;

    // The current block's place on the grid, in samples since the anchor, with the periods the
    // device skipped counted in.
    double gridSamples = 0.0;
    int previousNumSamples = 0;
    double periodsMovedOn = 0.0;        // by the previous block
    bool anchored = false;
    bool lastCallbackLate = false;

    // The groups' earliest callbacks, oldest first from `oldest`; the newest group is filling.
    static constexpr int groupMask = numGroups - 1;
    std::array<Point, (std::size_t) numGroups> groups {};
    int numGroupsFilled = 0, oldest = 0, blocksInNewest = 0;
    std::array<int, (std::size_t) numGroups> hull {};
};
