// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

/** Timing shared by the benchmarks. */
namespace BenchClock
{
    /** The calling thread's CPU time: on a machine shared with other work, waiting for a core is
        not what a block costs. */
    inline double threadNanoseconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1.0e9 * (double) t.tv_sec + (double) t.tv_nsec;
    }

    inline double nanosecondsSince (double start) noexcept
    {
        return threadNanoseconds() - start;
    }

    inline double median (std::vector<double>& values)
    {
        if (values.empty())
            return 0.0;

        const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
        std::nth_element (values.begin(), middle, values.end());
        return *middle;
    }
}
