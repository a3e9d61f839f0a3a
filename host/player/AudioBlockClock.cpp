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

    // Lines less likely than the likeliest by more than a factor of e to this don't count.
    constexpr double negligibleWeightExponent = 40.0;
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

    lastCallbackLate = false;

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
    lastCallbackLate = periodsLate > 1.0;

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
            oldest = (oldest + 1) & groupMask;
            --numGroupsFilled;
        }

        groups[(std::size_t) ((oldest + numGroupsFilled) & groupMask)] = p;
        ++numGroupsFilled;
        blocksInNewest = 1;
    }
    else
    {
        auto& newest = groups[(std::size_t) ((oldest + numGroupsFilled - 1) & groupMask)];

        if (p.seconds - lineAt (p.samples) < newest.seconds - lineAt (newest.samples))
            newest = p;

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
    // chain), and the sums of their samples and times (from the oldest's, to keep the sums'
    // digits).
    int hullSize = 0;
    const auto oldestSeconds = group (0).seconds;
    auto samplesSum = 0.0, secondsSum = 0.0;

    for (int i = 0; i < numGroupsFilled; ++i)
    {
        const auto& p = group (i);
        samplesSum += p.samples;
        secondsSum += p.seconds - oldestSeconds;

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

    // The edge over the points' middle is the line under every point that lies highest there: the
    // most likely line if lateness falls off exponentially. Lines of other slopes, each as high as
    // the points let it lie, are less likely by how much lower they lie at the middle; their
    // average, weighted so, errs less than the one edge that happens to span the middle, whose
    // slope rests on just two points.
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

    const auto highest = a.seconds + (middle - a.samples) * slope;

    // How sharply likelihood falls as the middle drops: the groups' number over their mean
    // lateness above the highest line (whose own lateness sums to nothing about the middle).
    const auto latenessSum = secondsSum - numGroupsFilled * (highest - oldestSeconds);

    if (! (latenessSum > 0.0))
        return;

    const auto sharpness = numGroupsFilled * (numGroupsFilled / latenessSum);

    // Tilting the line by d (in seconds per sample) about hull vertex v, whose slopes run between
    // its two edges', lowers the middle by (v's lateness below the highest line) + d * (v's
    // distance from the middle). Sum over the vertices: the weight, and the weighted tilt and drop.
    auto weight = 0.0, tilt = 0.0, drop = 0.0;
    const auto widestTilt = widestRateError * nominalSecondsPerSample;

    for (int v = 0; v < hullSize; ++v)
    {
        const auto& p = group (hull[(std::size_t) v]);
        const auto fromMiddle = p.samples - middle;
        const auto below = highest + slope * fromMiddle - p.seconds;   // >= 0
        auto from = -widestTilt, to = widestTilt;

        if (v > 0)
        {
            const auto& q = group (hull[(std::size_t) v - 1]);
            from = std::max (from, (p.seconds - q.seconds) / (p.samples - q.samples) - slope);
        }

        if (v + 1 < hullSize)
        {
            const auto& q = group (hull[(std::size_t) v + 1]);
            to = std::min (to, (q.seconds - p.seconds) / (q.samples - p.samples) - slope);
        }

        // A vertex that lies this far below the likeliest line at every slope it holds weighs
        // nothing beside it.
        const auto nearestDrop = below + std::min (from * fromMiddle, to * fromMiddle);

        if (to <= from || sharpness * nearestDrop > negligibleWeightExponent)
            continue;

        const auto piece = integrateTilts (sharpness, below, fromMiddle, from, to);
        weight += piece.weight;
        tilt += piece.tilt;
        drop += below * piece.weight + fromMiddle * piece.tilt;
    }

    if (! (weight > 0.0))
        return;

    // The line under the points lies above the true one by the lateness of the points it rests on;
    // one over the sharpness is what that is on average.
    secondsPerSample = slope + tilt / weight;
    lineSamples = middle;
    lineSeconds = highest - drop / weight - 1.0 / sharpness;
}

AudioBlockClock::Tilts AudioBlockClock::integrateTilts (double sharpness, double below, double fromMiddle,
                                                        double from, double to) noexcept
{
    // The integrals over d in [from, to] of w(d) = exp (-sharpness * (below + d * fromMiddle)),
    // and of d * w(d), taken from the end where w is largest, so that nothing overflows.
    const auto rate = sharpness * fromMiddle;     // how fast w falls as d grows
    const auto width = to - from;
    const auto x = std::abs (rate) * width;

    // Of t in [0, width]: integral of exp (-|rate| t) and of t exp (-|rate| t), over exp (peak).
    double flat, sloped;

    if (x < 1.0e-4)
    {
        flat = width * (1.0 - 0.5 * x);
        sloped = width * width * (0.5 - x / 3.0);
    }
    else
    {
        const auto r = std::abs (rate);
        flat = -std::expm1 (-x) / r;
        sloped = (flat - width * std::exp (-x)) / r;
    }

    const auto peakAt = rate > 0.0 ? from : to;
    const auto peak = std::exp (-sharpness * (below + peakAt * fromMiddle));
    const auto towardsPeak = rate > 0.0 ? 1.0 : -1.0;   // t runs away from the peak's end

    return { peak * flat, peak * (peakAt * flat + towardsPeak * sloped) };
}
