// SPDX-License-Identifier: GPL-3.0-or-later
//
// How soon MIDI timing settles without a device time, over many random sequences rather than the
// timing test's three: the player in virtual time (support/UntimedDeviceRun.h) with its device
// clock 0.1 % off, per arrival model and settling time. Counters: the share of sequences that
// meet the goal (every message within 0.1 ms, median within a sample), and the worst median and
// worst error seen. Accuracy figures, not speed: one iteration runs every sequence.

#include "support/UntimedDeviceRun.h"

#include <benchmark/benchmark.h>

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
            const auto survey = surveyWithoutDeviceTime (arrivals, settleSeconds, numSequences);
            state.counters["meeting_goal_pct"] = 100.0 * survey.numMeetingGoal / survey.numRuns;
            state.counters["worst_median_samples"] = survey.worstMedianError;
            state.counters["worst_error_samples"] = survey.worstError;
        }
    }
}

BENCHMARK (blockClockSettling)
    ->ArgNames ({ "evenly", "settle_s" })
    ->ArgsProduct ({ { 0, 1 }, { 5, 10, 20 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
