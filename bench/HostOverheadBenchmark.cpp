// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the host adds to each block: the stand-in played through the player's device callback
// (the framework's VST wrapper, the player's MIDI and channel handling, the play head) against
// the same instrument called directly through its AEffect, with the same notes sounding.
//
// Both paths run in every iteration, in alternating order, so that a busy machine slows both
// alike; the iteration's time is the host's path, and the counters carry the direct call and the
// difference. Run with --benchmark_repetitions and read the medians.

#include "BenchClock.h"
#include "DirectStandIn.h"
#include "HostedStandIn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    juce::File standInFile()
    {
        return juce::File (FENLOW_PLUGIN_DIR).getChildFile ("FenlowStandIn.so");
    }


    // Strikes `voices` notes on both paths at frame 0 of their next block (after releasing the
    // same notes, so the voices restart rather than pile up).
    void strike (HostedStandIn& hosted, DirectStandIn& direct, int voices)
    {
        const auto stamp = juce::Time::getMillisecondCounterHiRes() * 0.001;

        for (int v = 0; v < voices; ++v)
        {
            const auto note = 48 + 3 * v;

            for (auto m : { juce::MidiMessage::noteOff (1, note, (juce::uint8) 0),
                            juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) })
            {
                m.setTimeStamp (stamp);
                hosted.player.handleIncomingMidiMessage (nullptr, m);
                direct.addMidi (m.getRawData()[0], m.getRawData()[1], m.getRawData()[2], 0);
            }
        }
    }

    void hostBlock (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        const auto voices = (int) state.range (1);
        const auto blockPeriodNs = 1.0e9 * blockSize / sampleRate;

        HostedStandIn hosted (standInFile(), sampleRate, blockSize);
        DirectStandIn direct (standInFile().getFullPathName().toStdString(), sampleRate, blockSize);

        if (! hosted.isLoaded() || ! direct.isLoaded())
        {
            state.SkipWithError ("the stand-in did not load");
            return;
        }

        // The stand-in's notes decay within seconds; striking them again every half second keeps
        // them sounding for as long as the benchmark runs.
        const auto strikeEvery = juce::jmax (1, (int) (0.5 * sampleRate / blockSize));
        int blocksUntilStrike = 0;

        // A second of warm-up, so that both paths run with every buffer at its working size.
        for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
        {
            if (i % strikeEvery == 0)
                strike (hosted, direct, voices);

            hosted.processBlock();
            direct.processBlock (blockSize);
        }

        std::vector<double> hostSamples, directSamples, differences;
        hostSamples.reserve (1u << 20);
        directSamples.reserve (1u << 20);
        differences.reserve (1u << 20);
        bool hostFirst = true;

        for (auto _ : state)
        {
            if (--blocksUntilStrike <= 0)
            {
                strike (hosted, direct, voices);
                blocksUntilStrike = strikeEvery;
            }

            double host = 0.0, plain = 0.0;

            if (hostFirst)
            {
                auto start = BenchClock::threadNanoseconds();
                hosted.processBlock();
                host = BenchClock::nanosecondsSince (start);

                start = BenchClock::threadNanoseconds();
                direct.processBlock (blockSize);
                plain = BenchClock::nanosecondsSince (start);
            }
            else
            {
                auto start = BenchClock::threadNanoseconds();
                direct.processBlock (blockSize);
                plain = BenchClock::nanosecondsSince (start);

                start = BenchClock::threadNanoseconds();
                hosted.processBlock();
                host = BenchClock::nanosecondsSince (start);
            }

            hostFirst = ! hostFirst;
            state.SetIterationTime (host * 1.0e-9);

            if (hostSamples.size() < hostSamples.capacity())
            {
                hostSamples.push_back (host);
                directSamples.push_back (plain);
                differences.push_back (host - plain);
            }
        }

        // Medians of the blocks, and of the paired differences: a block that a timer interrupt or
        // a cache flush by another process hit moves no figure.
        const auto hostNs = BenchClock::median (hostSamples);
        const auto directNs = BenchClock::median (directSamples);
        const auto overheadNs = BenchClock::median (differences);
        state.counters["host_ns"] = hostNs;
        state.counters["direct_ns"] = directNs;
        state.counters["overhead_ns"] = overheadNs;
        state.counters["overhead_pct_of_period"] = 100.0 * overheadNs / blockPeriodNs;
        state.counters["overhead_pct_of_direct"] = directNs > 0.0 ? 100.0 * overheadNs / directNs : 0.0;
        state.counters["host_peak"] = hosted.lastPeak();
        state.counters["direct_peak"] = direct.lastPeak();
    }
}

BENCHMARK (hostBlock)
    ->ArgNames ({ "frames", "voices" })
    ->ArgsProduct ({ { 64, 512, 2048 }, { 0, 8 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (0.5);
