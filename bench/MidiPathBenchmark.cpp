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

#include "BenchClock.h"
#include "HostedStandIn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;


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

            auto start = BenchClock::threadNanoseconds();

            for (const auto& m : messages)
                hosted.player.handleIncomingMidiMessage (nullptr, m);

            const auto inputNs = BenchClock::nanosecondsSince (start);

            start = BenchClock::threadNanoseconds();
            hosted.processBlock();
            const auto blockNs = BenchClock::nanosecondsSince (start);

            start = BenchClock::threadNanoseconds();
            hosted.processBlock();
            const auto emptyBlockNs = BenchClock::nanosecondsSince (start);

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
        const auto total = BenchClock::median (totals);
        state.counters["input_ns_per_msg"] = BenchClock::median (inputs) / perBlock;
        state.counters["block_ns_per_msg"] = BenchClock::median (blockShares) / perBlock;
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
