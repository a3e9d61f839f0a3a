// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioBlockClock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
    // With fewer groups than this, the callbacks say too little about the slope: the line keeps
    // the one it had and drops to any point under it.
    constexpr int fewestGroupsForSlope = 4;

    // A callback this far behind the line (in periods) ran at least a period late, or the device
    // skipped a period; one further ahead of it than earliestOnGrid came before its block's start
    // on the grid.
    constexpr double latestOnGrid = 0.75;
    constexpr double earliestOnGrid = -0.5;

    // Further off than this many periods, the device stopped: the grid it restarts on has nothing
    // to do with the old one.
    constexpr double mostPeriodsToBridge = 8.0;

    // However the arrivals fall, the slope stays near the nominal one, so that a stretch of wild
    // callbacks can't make the grid stand still or run backwards.
    constexpr double widestRateError = 0.05;
}

void AudioBlockClock::reset (double sampleRate) noexcept
{
    nominalSecondsPerSample = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
    secondsPerSample = nominalSecondsPerSample;
    anchored = false;
}

double AudioBlockClock::anchor (int numSamples, double now) noexcept
{
    anchored = true;
    numGroupsFilled = 0;
    oldest = 0;
    blocksInNewest = 0;
    samplesSum = 0.0;
    gridSamples = 0.0;
    previousNumSamples = numSamples;
    periodsMovedOn = 0.0;

    lineSamples = 0.0;
    lineSeconds = now;
    add ({ 0.0, now });
    return now;
}

double AudioBlockClock::blockStart (int numSamples, double now) noexcept
{
    if (numSamples <= 0 || nominalSecondsPerSample <= 0.0)
        return now;

    if (! anchored)
        return anchor (numSamples, now);

    // Where the grid puts this block. A callback a period or more behind it moves the grid on by
    // whole periods (the device ran late or skipped); one a period ahead of it moves the grid back
    // if it had just moved on (the late one is followed by one on time), and otherwise shows that
    // the grid is wrong (the device fills its buffer ahead, or runs faster than time), so the
    // block anchors a new one.
    const auto period = previousNumSamples * secondsPerSample;
    auto samples = gridSamples + previousNumSamples;
    const auto periodsLate = (now - lineAt (samples)) / period;
    auto periodsMoved = 0.0;

    if (periodsLate >= latestOnGrid)
    {
        periodsMoved = std::floor (periodsLate + (1.0 - latestOnGrid));

        if (periodsMoved > mostPeriodsToBridge)
            return anchor (numSamples, now);
    }
    else if (periodsLate < earliestOnGrid)
    {
        periodsMoved = -std::round (-periodsLate);

        if (-periodsMoved > periodsMovedOn)
            return anchor (numSamples, now);
    }

    samples += periodsMoved * previousNumSamples;
    periodsMovedOn = std::max (0.0, periodsMoved);
    gridSamples = samples;
    previousNumSamples = numSamples;
    add ({ samples, now });

    return std::min (lineAt (samples), now);
}

void AudioBlockClock::add (Point p) noexcept
{
    // A new group when the newest is full (or there is none), replacing the oldest when all are
    // taken.
    if (numGroupsFilled == 0 || blocksInNewest == blocksPerGroup)
    {
        if (numGroupsFilled > 0)
            fitLine();

        if (numGroupsFilled == numGroups)
        {
            samplesSum -= group (0).samples;
            oldest = (oldest + 1) & groupMask;
            --numGroupsFilled;
        }

        groups[(std::size_t) ((oldest + numGroupsFilled) & groupMask)] = p;
        samplesSum += p.samples;
        ++numGroupsFilled;
        blocksInNewest = 1;
    }
    else
    {
        auto& newest = groups[(std::size_t) ((oldest + numGroupsFilled - 1) & groupMask)];

        if (p.seconds - lineAt (p.samples) < newest.seconds - lineAt (newest.samples))
        {
            samplesSum += p.samples - newest.samples;
            newest = p;
        }

        ++blocksInNewest;
    }

    // While the slope is not yet the callbacks' own, the line drops to any point under it.
    if (numGroupsFilled < fewestGroupsForSlope && p.seconds < lineAt (p.samples))
    {
        lineSamples = p.samples;
        lineSeconds = p.seconds;
    }
}

const AudioBlockClock::Point& AudioBlockClock::group (int age) const noexcept
{
    return groups[(std::size_t) ((oldest + age) & groupMask)];
}

void AudioBlockClock::fitLine() noexcept
{
    if (numGroupsFilled < fewestGroupsForSlope)
        return;

    // The lower convex hull of the groups' points, which come in order of samples (monotone
    // chain).
    int hullSize = 0;

    for (int i = 0; i < numGroupsFilled; ++i)
    {
        const auto& p = group (i);

        while (hullSize >= 2)
        {
            const auto& a = group (hull[(std::size_t) hullSize - 2]);
            const auto& b = group (hull[(std::size_t) hullSize - 1]);

            if ((b.samples - a.samples) * (p.seconds - a.seconds) - (b.seconds - a.seconds) * (p.samples - a.samples) > 0.0)
                break;

            --hullSize;
        }

        hull[(std::size_t) hullSize++] = i;
    }

    if (hullSize < 2)
        return;

    // Its edge over the points' middle, unless that is too steep or too flat to be a clock.
    const auto middle = samplesSum / numGroupsFilled;
    int edge = 0;

    while (edge + 2 < hullSize && group (hull[(std::size_t) edge + 1]).samples < middle)
        ++edge;

    const auto& a = group (hull[(std::size_t) edge]);
    const auto& b = group (hull[(std::size_t) edge + 1]);

    if (b.samples <= a.samples)
        return;

    const auto slope = (b.seconds - a.seconds) / (b.samples - a.samples);

    if (std::abs (slope / nominalSecondsPerSample - 1.0) > widestRateError)
        return;

    secondsPerSample = slope;
    lineSamples = a.samples;
    lineSeconds = a.seconds;
}
