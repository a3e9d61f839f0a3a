// SPDX-License-Identifier: GPL-3.0-or-later
#include "CallCounter.h"

#include "host/devices/pipewire/PipeWireAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sched.h>
#include <thread>

using Realtime::CallCounts;
using Realtime::ScopedCallCounting;

namespace
{
    // Opens PipeWire's default output at 48 kHz in blocks of 128 samples and measures, from inside
    // the device's callback, what its data thread does. One test counts allocations and mutex
    // locks over 1000 cycles, without and with an input; the other reads the thread's scheduling
    // policy with an environment switch clear and set. In both, the callback gathers results on
    // the data thread while the test thread polls an atomic, then stops and closes the device
    // before it reads the callback's plain fields.
    constexpr int blockSize = 128;
    constexpr int warmUpBlocks = 200;
    constexpr int countedBlocks = 1000;

    // Counts what PipeWire's data thread does between two of its blocks, from the end of one
    // block's callback to the start of a later one: the device's own part of every cycle (taking
    // a buffer, copying into it, handing it back) and PipeWire's loop in between.
    class CountingCallback final : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceIOCallbackWithContext (const float* const*, int numInputChannels, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            // Written in every block, so the test thread reads it only after stop().
            numInputs = numInputChannels;

            for (int c = 0; c < numOutputs; ++c)
                juce::FloatVectorOperations::fill (outputs[c], 0.25f, numSamples);

            // The window opens at the end of block 200 and closes at the end of block 1200, so it
            // spans 1000 full cycles. At 128 samples and 48 kHz a block lasts about 2.7 ms, which
            // puts the end of the count some 3.2 s into the stream.
            if (++blocks == warmUpBlocks)
            {
                // A pid of 0 means the calling thread, so this has to run in the callback. The
                // reset-on-fork flag can be or-ed into the result and would make the comparisons
                // with SCHED_FIFO and SCHED_RR fail.
                policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
                counting.emplace();
            }
            else if (blocks == warmUpBlocks + countedBlocks)
            {
                // The counts are copied before the counter is destroyed, and done is set last: its
                // atomic store publishes the plain fields written before it.
                counts = counting->counts();
                counting.reset();
                done = true;
            }
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        int blocks = 0;
        // Optional, because counting starts in one callback and ends in another, so the counter
        // has to outlive the call that makes it.
        std::optional<ScopedCallCounting> counting;
        CallCounts counts;
        int policy = -1;
        int numInputs = -1;
        std::atomic<bool> done { false };
    };
}

TEST (PipeWireRealtime, theDataThreadAllocatesNothingAndTakesNoLockBetweenBlocks)
{
    PipeWireAudioIODeviceType type;
    type.scanForDevices();
    ASSERT_TRUE (type.getDeviceNames().contains (PipeWireAudioIODeviceType::defaultOutputName))
        << "the run's PipeWire desktop lists no default output";

    // With inputs, a capture stream runs on the same data thread and hands its blocks over.
    struct Case { juce::String input; int inputChannels; };

    // The second number is a bit mask of input channels: 3 is binary 11, channels 0 and 1, which
    // is why the callback is expected to see 2 inputs.
    for (const auto& c : { Case { {}, 0 }, Case { PipeWireAudioIODeviceType::defaultInputName, 3 } })
    {
        SCOPED_TRACE ("input: " + c.input);
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (PipeWireAudioIODeviceType::defaultOutputName, c.input));
        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        ASSERT_EQ (device->open (juce::BigInteger (c.inputChannels), outputs, 48000.0, blockSize), juce::String());
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), blockSize);

        // Destroyed before the device, being declared after it, so the callbacks must have ended
        // by then; stop() below sees to that.
        CountingCallback callback;
        device->start (&callback);

        // Gives up after 600 waits of 50 ms, 30 s in all, so a stream that plays too few blocks
        // fails the test instead of hanging it.
        for (int i = 0; i < 600 && ! callback.done; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

        device->stop();
        device->close();

        ASSERT_TRUE (callback.done) << "the stream played " << callback.blocks << " blocks in 30 s";
        EXPECT_EQ (callback.numInputs, c.inputChannels == 0 ? 0 : 2);
        EXPECT_EQ (callback.counts.allocations(), 0u) << "mallocs " << callback.counts.mallocs << ", news " << callback.counts.news;
        EXPECT_EQ (callback.counts.mutexLocks, 0u);
        RecordProperty ("scheduling", callback.policy == SCHED_FIFO ? "SCHED_FIFO"
                                    : callback.policy == SCHED_RR   ? "SCHED_RR" : "SCHED_OTHER");
    }
}

namespace
{
    // The data thread's scheduling once the stream has played a while.
    class PolicyCallback final : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            // The policy doubles as the finished flag: it stays -1 until block 50 stores the real
            // value, and the test waits for it to stop being negative.
            if (++blocks == 50)
                policy.store (sched_getscheduler (0) & ~SCHED_RESET_ON_FORK);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        int blocks = 0;
        std::atomic<int> policy { -1 };
    };
}

TEST (PipeWireRealtime, theDataThreadIsRealtimeUnlessTheBenchmarksSwitchAsksForNormalPriority)
{
    // This suite runs as root beside a private PipeWire, where the client's real-time module may
    // raise its data thread itself.
    struct Case
    {
        bool switchSet;
        bool realtime;
    };

    for (const auto c : { Case { false, true }, Case { true, false } })
    {
        // Set before the device type, the device and its stream exist and cleared after close(),
        // so the switch holds for the stream's whole life and does not reach later tests.
        if (c.switchSet)
            setenv ("FENLOW_NORMAL_PRIORITY_AUDIO", "1", 1);

        PipeWireAudioIODeviceType type;
        type.scanForDevices();
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (PipeWireAudioIODeviceType::defaultOutputName, {}));
        ASSERT_NE (device, nullptr);
        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        ASSERT_EQ (device->open ({}, outputs, 48000.0, blockSize), juce::String());

        PolicyCallback callback;
        device->start (&callback);

        for (int i = 0; i < 600 && callback.policy.load() < 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

        device->stop();
        device->close();
        unsetenv ("FENLOW_NORMAL_PRIORITY_AUDIO");

        const auto policy = callback.policy.load();
        ASSERT_GE (policy, 0) << "the stream played " << callback.blocks << " blocks in 30 s";
        // Either real-time policy will do; what matters is that being real-time agrees with the
        // case, true with the switch clear and false with it set.
        EXPECT_EQ (policy == SCHED_FIFO || policy == SCHED_RR, c.realtime) << "switch set: " << c.switchSet << ", policy " << policy;
    }
}
