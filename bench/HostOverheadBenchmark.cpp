// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the host adds to each block: the stand-in played through the player's device callback
// (the framework's VST wrapper, the player's MIDI and channel handling, the play head) against
// the same instrument called directly through its AEffect, with the same notes sounding.
//
// Both paths run in every iteration, in alternating order, so that a busy machine slows both
// alike; the iteration's time is the host's path, and the counters carry the direct call and the
// difference (see the end of hostBlock for how the two orders are combined). Run with
// --benchmark_repetitions and read the medians.
//
// The two instances must not render the same samples close together in time. A block that repeats
// what the other instance computed shortly before (the same phases, so the same branches in the
// voices and in sin()) runs faster than a fresh one, by a sixth right after it and still by a
// twentieth eight blocks later: the processor's predictors remember it. Played in lockstep, the
// second path of each pair would gain that, and the paired differences would split into two
// humps, one per order. So the direct path plays the host's notes half a strike period ahead:
// both render the same blocks, with exactly `voices` voices sounding in every one, but the nearest
// repeat lies half a second of audio away. Every host block is checked against the direct block it
// should equal.
//
// The player's clock runs at the device's pace, one block period per callback, as when a device
// plays the blocks: its block clock then follows its grid (rather than starting a new one at every
// callback that comes sooner than a device could call), and notes stamped at a block's start land
// on frame 0 of the next, as they do on the direct path.

#include "BenchClock.h"
#include "DirectStandIn.h"
#include "HostedStandIn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    juce::File standInFile()
    {
        return juce::File (FENLOW_PLUGIN_DIR).getChildFile ("FenlowStandIn.so");
    }

    // Seconds on the device's clock at the start of the host's current block.
    double deviceSeconds = 1000.0;

    double deviceClock() noexcept
    {
        // The system clock is read and its time dropped, so that the player still pays for the
        // reading it makes in every callback.
        juce::ignoreUnused (juce::Time::getMillisecondCounterHiRes());
        return deviceSeconds;
    }

    // Silences every voice at once (all sound off) and strikes `voices` notes afresh, for frame 0
    // of the next block: no voice is left fading out, so `voices` voices sound in every block.
    template <typename Send>
    void strike (int voices, Send&& send)
    {
        send (juce::MidiMessage::allSoundOff (1));

        for (int v = 0; v < voices; ++v)
            send (juce::MidiMessage::noteOn (1, 48 + 3 * v, (juce::uint8) 100));
    }

    // Stamped at the start of the host's last block: the player puts them on frame 0 of its next.
    void strike (HostedStandIn& hosted, int voices)
    {
        strike (voices, [&] (juce::MidiMessage m)
        {
            m.setTimeStamp (deviceSeconds);
            hosted.player.handleIncomingMidiMessage (nullptr, m);
        });
    }

    void strike (DirectStandIn& direct, int voices)
    {
        strike (voices, [&] (const juce::MidiMessage& m)
        {
            direct.addMidi (m.getRawData()[0], m.getRawData()[1], m.getRawData()[2], 0);
        });
    }

    // The direct path's last blocks, so that each host block can be held against the one it
    // should equal.
    class DirectHistory
    {
    public:
        DirectHistory (int blockSize, int blocksKept)
            : size (blockSize), numBlocks (blocksKept), samples ((size_t) (2 * blockSize * blocksKept))
        {
        }

        void keep (const DirectStandIn& direct, long block)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (direct.lastBlock (ch), size, slot (block, ch));
        }

        bool matches (const HostedStandIn& hosted, long directBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                if (! std::equal (hosted.lastBlock (ch), hosted.lastBlock (ch) + size, slot (directBlock, ch)))
                    return false;

            return true;
        }

    private:
        float* slot (long block, int channel)
        {
            return samples.data() + (size_t) (((block % numBlocks) * 2 + channel) * size);
        }

        int size, numBlocks;
        std::vector<float> samples;
    };

    void hostBlock (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        const auto voices = (int) state.range (1);
        const auto blockPeriodNs = 1.0e9 * blockSize / sampleRate;

        HostedStandIn hosted (standInFile(), sampleRate, blockSize, deviceClock);
        DirectStandIn direct (standInFile().getFullPathName().toStdString(), sampleRate, blockSize);

        if (! hosted.isLoaded() || ! direct.isLoaded())
        {
            state.SkipWithError ("the stand-in did not load");
            return;
        }

        // The stand-in's notes decay within seconds; striking them again every half second keeps
        // them sounding for as long as the benchmark runs. The host's block n plays what the
        // direct path's block n - directLead played.
        const auto strikeEvery = juce::jmax (1, (int) (0.5 * sampleRate / blockSize));
        const auto directLead = strikeEvery / 2;
        long block = 0, unmatchedBlocks = 0;
        DirectHistory history (blockSize, directLead + 1);

        const auto nextBlock = [&]
        {
            if (block % strikeEvery == 0)
                strike (direct, voices);

            if (block >= directLead && (block - directLead) % strikeEvery == 0)
                strike (hosted, voices);

            deviceSeconds += blockSize / sampleRate;
        };

        const auto compareAndCount = [&]
        {
            history.keep (direct, block);

            if (block >= directLead && ! history.matches (hosted, block - directLead))
                ++unmatchedBlocks;

            ++block;
        };

        // A second of warm-up, so that both paths run with every buffer at its working size.
        while (block < (long) (sampleRate / blockSize))
        {
            nextBlock();
            hosted.processBlock();
            direct.processBlock (blockSize);
            compareAndCount();
        }

        std::vector<double> hostSamples, directSamples, hostFirstDifferences, hostSecondDifferences;
        hostSamples.reserve (1u << 20);
        directSamples.reserve (1u << 20);
        hostFirstDifferences.reserve (1u << 19);
        hostSecondDifferences.reserve (1u << 19);
        bool hostFirst = true;

        for (auto _ : state)
        {
            nextBlock();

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

            compareAndCount();
            state.SetIterationTime (host * 1.0e-9);

            if (hostSamples.size() < hostSamples.capacity())
            {
                hostSamples.push_back (host);
                directSamples.push_back (plain);
                (hostFirst ? hostFirstDifferences : hostSecondDifferences).push_back (host - plain);
            }

            hostFirst = ! hostFirst;
        }

        // Medians of the blocks, and of the paired differences: a block that a timer interrupt or
        // a cache flush by another process hit moves no figure. The differences are taken apart by
        // order, and the overhead is the mean of the two orders' medians (a crossover design's
        // estimate): whatever running first or second in a pair does to a block (what the other
        // path left in the caches, the bookkeeping between pairs) falls out of it. The median of
        // all pairs together would lie between the two orders' humps, wherever noise put it, as
        // soon as that effect is larger than the overhead.
        const auto hostNs = BenchClock::median (hostSamples);
        const auto directNs = BenchClock::median (directSamples);
        const auto hostFirstNs = BenchClock::median (hostFirstDifferences);
        const auto hostSecondNs = BenchClock::median (hostSecondDifferences);
        const auto overheadNs = 0.5 * (hostFirstNs + hostSecondNs);
        state.counters["host_ns"] = hostNs;
        state.counters["direct_ns"] = directNs;
        state.counters["overhead_ns"] = overheadNs;
        state.counters["overhead_host_first_ns"] = hostFirstNs;
        state.counters["overhead_host_second_ns"] = hostSecondNs;
        state.counters["overhead_pct_of_period"] = 100.0 * overheadNs / blockPeriodNs;
        state.counters["overhead_pct_of_direct"] = directNs > 0.0 ? 100.0 * overheadNs / directNs : 0.0;
        state.counters["host_peak"] = hosted.lastPeak();
        state.counters["direct_peak"] = direct.lastPeak();

        // Host blocks whose samples differ from the direct block they should equal (0: both paths
        // did the same work).
        state.counters["unmatched_blocks"] = (double) unmatchedBlocks;
    }
}

BENCHMARK (hostBlock)
    ->ArgNames ({ "frames", "voices" })
    ->ArgsProduct ({ { 64, 512, 2048 }, { 0, 8 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (0.5);
