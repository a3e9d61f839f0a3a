// SPDX-License-Identifier: GPL-3.0-or-later
//
// What a device MIDI message costs the host: its trip through the player's MIDI input callback
// (the keyboard state, the queue to the audio thread) plus its share of the next block (placing it,
// handing it to the plug-in through the framework's VST wrapper), for 1, 64 and 1024 messages per
// 512-frame block. The block's own cost is taken out by playing a block without messages in the
// same iteration.
//
// The messages cost the instrument next to nothing: note-offs for notes that are not held and
// modulation-wheel moves, so what is measured is the host's part.

#include "HostedStandIn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // The calling thread's CPU time: on a machine shared with other work, waiting for a core is
    // not what a block costs.
    double threadNanoseconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1.0e9 * (double) t.tv_sec + (double) t.tv_nsec;
    }

    double nanosecondsSince (double start) noexcept
    {
        return threadNanoseconds() - start;
    }

    double median (std::vector<double>& values)
    {
        if (values.empty())
            return 0.0;

        const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
        std::nth_element (values.begin(), middle, values.end());
        return *middle;
    }

    void midiMessages (benchmark::State& state)
    {
        const auto perBlock = (int) state.range (0);

        HostedStandIn hosted (juce::File (FENLOW_PLUGIN_DIR).getChildFile ("FenlowStandIn.so"), sampleRate, blockSize);

        if (! hosted.isLoaded())
        {
            state.SkipWithError ("the stand-in did not load");
            return;
        }

        std::vector<juce::MidiMessage> messages;

        for (int i = 0; i < perBlock; ++i)
            messages.push_back (i % 2 == 0 ? juce::MidiMessage::noteOff (1 + i % 16, i % 128, (juce::uint8) 0)
                                           : juce::MidiMessage::controllerEvent (1 + i % 16, 1, i % 128));

        auto sendAndPlay = [&]
        {
            const auto stamp = juce::Time::getMillisecondCounterHiRes() * 0.001;

            for (auto& m : messages)
                m.setTimeStamp (stamp);

            auto start = threadNanoseconds();

            for (const auto& m : messages)
                hosted.player.handleIncomingMidiMessage (nullptr, m);

            const auto inputNs = nanosecondsSince (start);

            start = threadNanoseconds();
            hosted.processBlock();
            const auto blockNs = nanosecondsSince (start);

            start = threadNanoseconds();
            hosted.processBlock();
            const auto emptyBlockNs = nanosecondsSince (start);

            return std::make_tuple (inputNs, blockNs, emptyBlockNs);
        };

        for (int i = 0; i < 100; ++i)
            sendAndPlay();

        std::vector<double> inputs, blockShares, totals;
        inputs.reserve (1u << 20);
        blockShares.reserve (1u << 20);
        totals.reserve (1u << 20);

        for (auto _ : state)
        {
            const auto [input, block, emptyBlock] = sendAndPlay();
            state.SetIterationTime ((input + block - emptyBlock) * 1.0e-9);

            if (inputs.size() < inputs.capacity())
            {
                inputs.push_back (input);
                blockShares.push_back (block - emptyBlock);
                totals.push_back (input + block - emptyBlock);
            }
        }

        // Medians over the blocks, per message.
        const auto total = median (totals);
        state.counters["input_ns_per_msg"] = median (inputs) / perBlock;
        state.counters["block_ns_per_msg"] = median (blockShares) / perBlock;
        state.counters["total_ns_per_msg"] = total / perBlock;
        state.counters["pct_of_period"] = 100.0 * total / (1.0e9 * blockSize / sampleRate);
    }
}

BENCHMARK (midiMessages)
    ->ArgName ("per_block")
    ->Arg (1)->Arg (64)->Arg (1024)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (0.5);
