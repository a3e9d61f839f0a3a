// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The variant whose output is not all numbers, as an instrument's with a filter that blew up
// (FENLOW_STANDIN_NONFINITE=1): after the tone is rendered, every block gets, at fixed frames,
// the values a host must never pass on (NaN, +infinity, -infinity) and finite values at the
// edges of the range that it must pass on untouched (the largest float, the smallest subnormal,
// negative zero). Channel 0 only; the other channels carry the tone as usual.

#include <cmath>
#include <limits>

#ifndef FENLOW_STANDIN_NONFINITE
 #define FENLOW_STANDIN_NONFINITE 0
#endif

namespace fenlow::nonfinite
{
    constexpr bool enabled = FENLOW_STANDIN_NONFINITE != 0;

    // Frames 0, 1, 2 of each block: not finite. Frames 3, 4, 5: finite.
    template <typename Sample>
    inline Sample valueAt (int frame) noexcept
    {
        using Limits = std::numeric_limits<float>;

        switch (frame)
        {
            case 0:  return (Sample) Limits::quiet_NaN();
            case 1:  return (Sample) Limits::infinity();
            case 2:  return (Sample) -Limits::infinity();
            case 3:  return (Sample) Limits::max();
            case 4:  return (Sample) Limits::denorm_min();
            default: return (Sample) -0.0f;
        }
    }

    constexpr int numMarkedFrames = 6;

    template <typename Sample>
    inline void mark (Sample** outputs, int numOutputs, int frames) noexcept
    {
        if (numOutputs < 1)
            return;

        for (int frame = 0; frame < numMarkedFrames && frame < frames; ++frame)
            outputs[0][frame] = valueAt<Sample> (frame);
    }
}
