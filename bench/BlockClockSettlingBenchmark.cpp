// SPDX-License-Identifier: GPL-3.0-or-later
//
// How soon MIDI timing settles without a device time, over many random sequences rather than the
// timing test's three: the player in virtual time (support/UntimedDeviceRun.h) with its device
// clock 0.1 % off, per arrival model and settling time. Counters: the share of sequences that
// meet the goal (every message within 0.1 ms, median within a sample), and the worst median and
// worst error seen. Accuracy figures, not speed: one iteration runs every sequence.

#include "support/UntimedDeviceRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
    constexpr int numSequences = 200;

    void blockClockSettling (benchmark::State& state)
    {
        using namespace TestSupport;
        const auto arrivals = state.range (0) == 0 ? Arrivals::asARealtimeThreadWakes : Arrivals::spreadEvenly;
        const auto settleSeconds = (double) state.range (1);

        for (auto _ : state)
        {
            int meeting = 0;
            double worstMedian = 0.0, worstError = 0.0;

            for (std::uint32_t seed = 1; seed <= numSequences; ++seed)
            {
                const auto clockError = seed % 2 == 0 ? 0.001 : -0.001;
                const auto run = playWithoutDeviceTime ({ clockError, Dropout::none, arrivals, settleSeconds }, seed);
                meeting += run.meetsGoal() ? 1 : 0;
                worstMedian = std::max (worstMedian, run.medianError);
                worstError = std::max (worstError, run.worstError);
            }

            state.counters["meeting_goal_pct"] = 100.0 * meeting / numSequences;
            state.counters["worst_median_samples"] = worstMedian;
            state.counters["worst_error_samples"] = worstError;
        }
    }
}

BENCHMARK (blockClockSettling)
    ->ArgNames ({ "evenly", "settle_s" })
    ->ArgsProduct ({ { 0, 1 }, { 5, 10, 20 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
