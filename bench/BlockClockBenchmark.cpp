// SPDX-License-Identifier: GPL-3.0-or-later
//
// What placing a block on the audio clock costs when the device gives no block time: one call of
// the block clock per callback, with callbacks that arrive up to half a period late, at 64 and
// 512 frames. The line's refit, once per group of blocks, is spread over the group.

#include "host/player/AudioBlockClock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
    void blockClock (benchmark::State& state)
    {
        const auto frames = (int) state.range (0);
        const auto period = frames / 48000.0;

        auto clock = std::make_unique<AudioBlockClock>();
        clock->reset (48000.0);

        std::mt19937 lateness (1);
        auto time = 1000.0;

        for (auto _ : state)
        {
            time += period;
            benchmark::DoNotOptimize (clock->blockStart (frames, time + 0.5 * period * (lateness() / 4294967296.0)));
        }
    }
}

BENCHMARK (blockClock)->Arg (64)->Arg (512);
