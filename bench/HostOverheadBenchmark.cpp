// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the host adds to each block: the stand-in played through the player's device callback
// (the framework's VST wrapper, the player's MIDI and channel handling, the play head) against
// the same instrument called directly through its AEffect, with the same notes sounding.
//
// The two paths take turns, a strike period each (half a second of audio): the direct path plays
// one, then the host plays the same one, then the direct path the next, and so on. Each period
// begins by silencing every voice and striking `voices` notes afresh, so both paths render the
// very same blocks (every host block is checked against the direct block it should equal), with
// exactly `voices` voices in each. Each host block is paired with the same block of the direct
// periods just before and just after it, so that a busy machine slows both alike and neither path
// always runs first.
//
// Turns, rather than the two paths alternating block by block: a block that repeats what the other
// instance computed shortly before (the same phases, so the same branches in the voices and in
// sin()) runs faster than a fresh one, by a sixth right after it and still by a twentieth eight
// blocks later, since the processor's predictors remember it. Whichever path ran second, or behind
// the other, gained that. In turns each path plays its blocks one after another, as a device has
// the host play them, and the same blocks were last computed a whole period before, by the other
// path, for either path alike.
//
// The player's clock runs at the device's pace, one block period per host block: its block clock
// follows its grid (rather than starting a new one at every callback that comes sooner than a
// device could call), and notes stamped at a block's start land on frame 0 of the next, as they do
// on the direct path.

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

    // One strike period of a path: its blocks' samples and times. Both paths keep theirs the same
    // way after every block, so that the bookkeeping between blocks is alike on both: what runs
    // between an instrument's blocks changes their time (comparing a block's 128 samples there
    // cost the next 64-frame block 400 ns).
    class Period
    {
    public:
        Period (int blockSize, int blocksPerPeriod)
            : size (blockSize), samples ((size_t) (2 * blockSize * blocksPerPeriod)), times ((size_t) blocksPerPeriod)
        {
        }

        void keep (int block, const float* left, const float* right, double nanoseconds)
        {
            std::copy_n (left, size, samples.begin() + offset (block, 0));
            std::copy_n (right, size, samples.begin() + offset (block, 1));
            times[(size_t) block] = nanoseconds;
        }

        double nanoseconds (int block) const { return times[(size_t) block]; }

        int numBlocks() const { return (int) times.size(); }

        /** Blocks whose samples differ from the other period's. */
        int blocksDifferingFrom (const Period& other) const
        {
            int differing = 0;

            for (int b = 0; b < numBlocks(); ++b)
            {
                const auto first = samples.begin() + offset (b, 0);

                if (! std::equal (first, first + 2 * size, other.samples.begin() + offset (b, 0)))
                    ++differing;
            }

            return differing;
        }

    private:
        std::ptrdiff_t offset (int block, int channel) const
        {
            return (std::ptrdiff_t) ((block * 2 + channel) * size);
        }

        int size;
        std::vector<float> samples;
        std::vector<double> times;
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

        // The stand-in's notes decay within seconds; a period of half a second keeps them sounding.
        const auto blocksPerPeriod = juce::jmax (1, (int) (0.5 * sampleRate / blockSize));
        Period directPeriod (blockSize, blocksPerPeriod), hostPeriod (blockSize, blocksPerPeriod);
        long unmatchedBlocks = 0;

        const auto playDirectPeriod = [&]
        {
            strike (direct, voices);

            for (int b = 0; b < blocksPerPeriod; ++b)
            {
                const auto start = BenchClock::threadNanoseconds();
                direct.processBlock (blockSize);
                directPeriod.keep (b, direct.lastBlock (0), direct.lastBlock (1), BenchClock::nanosecondsSince (start));
            }
        };

        const auto playHostPeriod = [&]
        {
            strike (hosted, voices);

            for (int b = 0; b < blocksPerPeriod; ++b)
            {
                deviceSeconds += blockSize / sampleRate;
                const auto start = BenchClock::threadNanoseconds();
                hosted.processBlock();
                hostPeriod.keep (b, hosted.lastBlock (0), hosted.lastBlock (1), BenchClock::nanosecondsSince (start));
            }

            unmatchedBlocks += hostPeriod.blocksDifferingFrom (directPeriod);
        };

        // A second of warm-up, so that both paths run with every buffer at its working size.
        for (int i = 0; i < 2; ++i)
        {
            playDirectPeriod();
            playHostPeriod();
        }

        std::vector<double> hostSamples, directSamples, hostFirstDifferences, hostSecondDifferences;
        hostSamples.reserve (1u << 20);
        directSamples.reserve (1u << 20);
        hostFirstDifferences.reserve (1u << 20);
        hostSecondDifferences.reserve (1u << 20);

        // An iteration is a direct period followed by a host period, and its time the host
        // period's (the per-block figures are the counters). The host period before it is paired
        // with this direct period too.
        bool hostPeriodBefore = false;

        for (auto _ : state)
        {
            playDirectPeriod();

            double hostTotal = 0.0;

            for (int b = 0; b < blocksPerPeriod && hostFirstDifferences.size() < hostFirstDifferences.capacity(); ++b)
            {
                directSamples.push_back (directPeriod.nanoseconds (b));

                if (hostPeriodBefore)
                    hostFirstDifferences.push_back (hostPeriod.nanoseconds (b) - directPeriod.nanoseconds (b));
            }

            playHostPeriod();

            for (int b = 0; b < blocksPerPeriod && hostSecondDifferences.size() < hostSecondDifferences.capacity(); ++b)
            {
                hostSamples.push_back (hostPeriod.nanoseconds (b));
                hostSecondDifferences.push_back (hostPeriod.nanoseconds (b) - directPeriod.nanoseconds (b));
            }

            for (int b = 0; b < blocksPerPeriod; ++b)
                hostTotal += hostPeriod.nanoseconds (b);

            state.SetIterationTime (hostTotal * 1.0e-9);
            hostPeriodBefore = true;
        }

        // Medians of the blocks, and of the paired differences: a block that a timer interrupt or
        // a cache flush by another process hit moves no figure. The differences are taken apart by
        // order (the host's period after the direct one, or before it), and the overhead is the
        // mean of the two orders' medians (a crossover design's estimate): whatever coming first or
        // second does to a period falls out of it.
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
