// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeMidi.h"
#include "StandInSession.h"
#include "support/RecordingProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>

using Realtime::StandInSession;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double period = blockSize / rate;

    struct TimingCase
    {
        const char* name;
        std::vector<int> offsets;       // in samples from the start of the window the notes are played in
        double callbackLateBy;          // seconds the device's thread calls back after the block's time
        std::vector<int> expectedFrames;
        int blocksUntilHeard;           // blocks after the window's own block that play the notes
    };
}

// A device calls back once per period; the block it asks for starts playing at the callback's
// time. MIDI stamped while block n plays belongs in block n + 1 at the same offset: one block of
// latency, and no jitter but rounding, however late within its period the callback runs.
TEST (MidiTiming, messagesStampedInABlocksWindowLandInTheNextBlockAtTheirOwnOffset)
{
    StandInSession session (rate, blockSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();

    const TimingCase cases[] = {
        { "across the whole window", { 0, 1, 100, 255, 256, 400, 510, 511 }, 0.0, { 0, 1, 100, 255, 256, 400, 510, 511 }, 1 },
        { "callback 3 ms late", { 5, 200, 333 }, 0.003, { 5, 200, 333 }, 1 },
        { "callback late by most of a period", { 0, 300, 511 }, 0.9 * period, { 0, 300, 511 }, 1 },
        // Stamped after the next block started: it waits a block rather than being squeezed in.
        { "stamped inside the following block", { blockSize + 10, blockSize + 400 }, 0.0, { 10, 400 }, 2 },
    };

    int note = 20;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto heardBefore = Realtime::probeMidiEvents (session.probe()).size();

        // The window: one block played at its time, whose start the notes are stamped from.
        const auto windowStart = StandInSession::now() + 0.002;
        StandInSession::waitUntil (windowStart);
        session.playBlock (blockSize, windowStart);

        const auto firstNote = note;

        for (const auto offset : c.offsets)
            session.fromDevice (juce::MidiMessage::noteOn (1, note++, (juce::uint8) 100), windowStart + offset / rate);

        for (int block = 1; block <= c.blocksUntilHeard; ++block)
        {
            const auto blockTime = windowStart + block * period;
            StandInSession::waitUntil (blockTime + c.callbackLateBy);
            session.playBlock (blockSize, blockTime);
        }

        ASSERT_TRUE (session.waitForProbeLines ("midi ", (int) (heardBefore + c.offsets.size())));
        const auto heard = Realtime::probeMidiEvents (session.probe());
        ASSERT_EQ (heard.size(), heardBefore + c.offsets.size()) << "each message exactly once";

        for (size_t i = 0; i < c.offsets.size(); ++i)
        {
            const auto& e = heard[heardBefore + i];
            EXPECT_EQ (e.note, firstNote + (int) i) << "arrival order";
            EXPECT_EQ (e.status, 0x90);
            EXPECT_NEAR (e.frame, c.expectedFrames[i], 1) << "note " << e.note;
        }
    }
}

TEST (MidiTiming, messagesThatArriveLateKeepTheirOrderAtTheStartOfTheBlock)
{
    StandInSession session (rate, blockSize);
    ASSERT_TRUE (session.isLoaded()) << session.error();

    const auto windowStart = StandInSession::now() + 0.002;
    StandInSession::waitUntil (windowStart);
    session.playBlock (blockSize, windowStart);

    // Stamped two blocks ago (a busy MIDI thread passed them on late), and out of order.
    session.fromDevice (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), windowStart - 2 * period + 100 / rate);
    session.fromDevice (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 100), windowStart - 2 * period + 50 / rate);
    session.fromDevice (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), windowStart + 20 / rate);

    StandInSession::waitUntil (windowStart + period);
    session.playBlock (blockSize, windowStart + period);

    ASSERT_TRUE (session.waitForProbeLines ("midi ", 3));
    const auto heard = Realtime::probeMidiEvents (session.probe());
    ASSERT_EQ (heard.size(), 3u);

    EXPECT_EQ (heard[0].note, 70);
    EXPECT_EQ (heard[0].frame, 0);
    EXPECT_EQ (heard[1].note, 71);
    EXPECT_EQ (heard[1].frame, 0);
    EXPECT_EQ (heard[2].note, 72);
    EXPECT_NEAR (heard[2].frame, 20, 1);
}

//==============================================================================
// Devices on Linux give no block time: the player has only the moments its callbacks arrive and
// the samples it has played. These cases play such a device in virtual time. Its sample clock runs
// a little off the system clock; each callback arrives at its block's start or up to half a
// period later, as the audio thread gets a core (a jitter of 25 % of the period either side of
// its mean lateness); MIDI arrives all along, stamped on the system clock. Every message must be
// heard once, in order, inside its block, and, once the player has settled, within 0.1 ms of its
// stamp plus one block.
namespace
{
    // The system clock as the player sees it in these cases; the test moves it on.
    double virtualSeconds = 0.0;

    // Uniform in [-1, 1), from a fixed seed: the same figures on every machine.
    class Uniform
    {
    public:
        explicit Uniform (std::uint32_t seed) : engine (seed) {}
        double next() { return (double) engine() / 2147483648.0 - 1.0; }

    private:
        std::mt19937 engine;
    };

    enum class Dropout
    {
        none,
        callbackAWholeBlockLate,   // one callback runs a period late, the next on time
        callbackMissing            // the device skips a period: every later block starts a period later
    };

    struct ClockCase
    {
        const char* name;
        double deviceClockError;   // a device sample lasts (1 + error) / rate on the system clock
        Dropout dropout;
    };

    struct Sent
    {
        double stamp;
        double expectedSample;     // from the first block's start, on the device's sample clock
    };

    constexpr double jitterOfPeriod = 0.25;
    // The fit's error falls with the number of callbacks it has seen: with arrivals spread evenly
    // over half a period, a few sequences still miss by a sample after 5 s (bench/RESULTS.md).
    constexpr double settleSeconds = 20.0;
    constexpr double measuredSeconds = 5.0;
    constexpr double toleranceSamples = 0.0001 * rate;
    constexpr int blocksToRecover = 10;

    // The player driven block by block by a device that gives no time, with a plug-in that
    // records each message with its block.
    class DeviceWithoutTime
    {
    public:
        DeviceWithoutTime()
        {
            player.stampClock = [] () noexcept { return virtualSeconds; };
            player.audioDeviceAboutToStart (&device);
            player.setProcessor (&processor);
        }

        ~DeviceWithoutTime()
        {
            player.setProcessor (nullptr);
            player.audioDeviceStopped();
        }

        TestSupport::FakeAudioDevice device { rate, blockSize };
        std::shared_ptr<TestSupport::ProcessorLog> log = std::make_shared<TestSupport::ProcessorLog>();
        TestSupport::RecordingProcessor processor { log };
        TavimorPluginProcessorPlayer player;
    };

    juce::MidiMessage numbered (size_t i)
    {
        return juce::MidiMessage::noteOn (1, (int) (i % 128), (juce::uint8) (1 + (i / 128) % 127));
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) (values.size() / 2), values.end());
        return values[values.size() / 2];
    }
}

TEST (MidiTiming, withoutADeviceTimeMessagesLandWithinATenthOfAMillisecondOfTheirStampPlusOneBlock)
{
    const ClockCase cases[] = {
        { "device clock 0.1 % slow", 0.001, Dropout::none },
        { "device clock 0.1 % fast", -0.001, Dropout::none },
        { "a callback a whole block late", 0.001, Dropout::callbackAWholeBlockLate },
        { "a callback missing", -0.001, Dropout::callbackMissing },
    };

    for (const auto& c : cases)
    for (const std::uint32_t seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (seed);

        const auto sampleSeconds = (1.0 + c.deviceClockError) / rate;
        const auto period = blockSize * sampleSeconds;
        const auto numBlocks = (int) ((settleSeconds + measuredSeconds) / period);
        const auto dropoutBlock = (int) ((settleSeconds + 0.4 * measuredSeconds) / period);
        const auto origin = 1000.0;

        // Where each block starts on the system clock, and when its callback arrives.
        std::vector<double> blockStarts, arrivals;
        Uniform jitter (seed);

        for (int k = 0; k <= numBlocks; ++k)
        {
            const auto skipped = c.dropout == Dropout::callbackMissing && k >= dropoutBlock ? 1 : 0;
            blockStarts.push_back (origin + (k + skipped) * period);

            const auto late = c.dropout == Dropout::callbackAWholeBlockLate && k == dropoutBlock ? period : 0.0;
            arrivals.push_back (blockStarts.back() + late + jitterOfPeriod * period * (1.0 + jitter.next()));
        }

        // A message stamped while block k plays belongs in block k + 1, as far into it as the
        // stamp lies into block k.
        std::vector<Sent> sent;
        Uniform gaps (seed + 100);

        for (auto stamp = origin + 0.001; stamp < blockStarts[(size_t) numBlocks - 1];
             stamp += 0.005 + 0.004 * gaps.next())
        {
            const auto k = (size_t) (std::upper_bound (blockStarts.begin(), blockStarts.end(), stamp) - blockStarts.begin()) - 1;
            sent.push_back ({ stamp, (double) (k + 1) * blockSize + (stamp - blockStarts[k]) / sampleSeconds });
        }

        virtualSeconds = origin - period;
        DeviceWithoutTime device;
        size_t nextToSend = 0;

        for (int k = 0; k < numBlocks; ++k)
        {
            for (; nextToSend < sent.size() && sent[nextToSend].stamp < arrivals[(size_t) k]; ++nextToSend)
            {
                virtualSeconds = sent[nextToSend].stamp;
                auto m = numbered (nextToSend);
                m.setTimeStamp (sent[nextToSend].stamp);
                device.player.handleIncomingMidiMessage (nullptr, m);
            }

            virtualSeconds = arrivals[(size_t) k];
            device.device.runBlock (device.player);
        }

        // Everything stamped before the last block started has been played by now.
        const auto due = (size_t) (std::lower_bound (sent.begin(), sent.end(), blockStarts[(size_t) numBlocks - 2],
                                                     [] (const Sent& s, double t) { return s.stamp < t; }) - sent.begin());
        const auto heard = device.log->midiEvents();
        ASSERT_GE (heard.size(), due) << "messages lost";
        ASSERT_LE (heard.size(), nextToSend);

        std::vector<double> errors;
        auto worst = 0.0;
        size_t outside = 0;
        int lastBlockOutside = -1;  // after the dropout

        for (size_t i = 0; i < heard.size(); ++i)
        {
            const auto& e = heard[i];
            ASSERT_TRUE (e.message.getRawDataSize() == 3 && std::memcmp (e.message.getRawData(), numbered (i).getRawData(), 3) == 0)
                << "message " << i << " lost or out of order";
            ASSERT_GE (e.samplePosition, 0);
            ASSERT_LT (e.samplePosition, blockSize);

            const auto settled = sent[i].stamp >= origin + settleSeconds;
            const auto recovering = c.dropout != Dropout::none
                                 && sent[i].expectedSample >= (double) dropoutBlock * blockSize
                                 && sent[i].expectedSample < (double) (dropoutBlock + blocksToRecover) * blockSize;

            const auto error = std::abs ((double) (e.block * blockSize + e.samplePosition) - sent[i].expectedSample);

            if (recovering && error > toleranceSamples)
                lastBlockOutside = std::max (lastBlockOutside, (int) (sent[i].expectedSample / blockSize) - dropoutBlock);

            if (! settled || recovering)
                continue;

            errors.push_back (error);
            worst = std::max (worst, error);
            outside += error > toleranceSamples ? 1 : 0;
        }

        ASSERT_FALSE (errors.empty());
        EXPECT_EQ (outside, 0u) << "of " << errors.size() << " messages; worst error " << worst << " samples";
        EXPECT_LE (median (errors), 1.0);
        std::cout << c.name << ", seed " << seed << ": " << errors.size() << " messages, |error| median " << median (errors)
                  << " samples, worst " << worst << " samples";

        if (c.dropout != Dropout::none)
            std::cout << "; within tolerance from block " << lastBlockOutside + 1 << " after the dropout";

        std::cout << std::endl;
    }
}

// A device that starts again lays a new grid, with nothing to do with the old one: the first
// block after the start begins when its callback comes, and MIDI stamped before it plays in it.
TEST (MidiTiming, withoutADeviceTimeTheFirstBlockAfterADeviceStartsAgainBeginsAtItsCallback)
{
    const auto period = blockSize / rate;
    virtualSeconds = 1000.0;
    DeviceWithoutTime device;

    for (int k = 0; k < 200; ++k)
    {
        virtualSeconds = 1000.0 + k * period;
        device.device.runBlock (device.player);
    }

    // Started again 2.6 periods on: too soon to look like callbacks that stopped.
    virtualSeconds += 2.6 * period;
    device.player.audioDeviceAboutToStart (&device.device);

    auto m = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    m.setTimeStamp (virtualSeconds + 0.5 * period);
    device.player.handleIncomingMidiMessage (nullptr, m);

    virtualSeconds += 0.6 * period;
    device.device.runBlock (device.player);

    const auto heard = device.log->midiEvents();
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].block, 200);
    EXPECT_NEAR (heard[0].samplePosition, 0.5 * blockSize, 1);
}
