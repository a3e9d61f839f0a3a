// SPDX-License-Identifier: GPL-3.0-or-later
#include "UntimedDeviceRun.h"

#include "PlayerInVirtualTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace TestSupport
{
    namespace
    {
        // Plays a simulated device without block times and measures how far each MIDI message
        // lands from its due place. The whole timetable comes first: block starts, callback
        // arrivals, then message stamps with the sample each should sound at. The playing loop
        // then moves the shared virtual clock from event to event, handing over messages before
        // the callback they precede. Afterwards the log is matched to the sent list by index, so
        // the order of sending is what identifies a message. The survey repeats this over many
        // seeds and keeps the worst figures.
        constexpr double rate = UntimedDeviceRun::rate;
        constexpr int blockSize = UntimedDeviceRun::blockSize;
        constexpr double measuredSeconds = 5.0;

        // Uniform in [-1, 1), from a fixed seed: the same figures on every machine.
        class Uniform
        {
        public:
            explicit Uniform (std::uint32_t seed) : engine (seed) {}
            // Dividing a 32-bit output by 2^31 gives [0, 2), so 0 becomes -1 and 2^31 becomes 0.
            // The standard fixes mt19937's output but not that of its distributions, hence the
            // scaling by hand.
            double next() { return (double) engine() / 2147483648.0 - 1.0; }

        private:
            std::mt19937 engine;
        };

        // How late a callback arrives after its block's start, in periods.
        double lateness (Arrivals arrivals, Uniform& random)
        {
            // Both numbers lie in [0, 1) and are drawn on every call, so both kinds of arrival use
            // up the sequence at the same pace.
            const auto a = 0.5 * (1.0 + random.next()), b = 0.5 * (1.0 + random.next());

            // An exponential delay with a mean of 0.005 periods: b = 0.5 gives about 0.0035. As b
            // stays below 1, the logarithm is finite.
            if (arrivals == Arrivals::asARealtimeThreadWakes && a < 0.8)
                return -0.005 * std::log (1.0 - b);

            return 0.5 * b;
        }

        struct Sent
        {
            double stamp;
            double expectedSample;     // from the first block's start, on the device's sample clock
        };

        // The index is coded into note and velocity: 300 becomes note 44 with velocity 3. Velocity
        // starts at 1 because a note-on with velocity 0 counts as a note-off. The pattern repeats
        // after 128 * 127 = 16256 messages, about 81 s at the mean gap of 5 ms.
        juce::MidiMessage numbered (size_t i)
        {
            return juce::MidiMessage::noteOn (1, (int) (i % 128), (juce::uint8) (1 + (i / 128) % 127));
        }

        // Takes a copy, since nth_element reorders it. An even count gives the upper of the two
        // middle values: 3 for 1, 2, 3, 4.
        double median (std::vector<double> values)
        {
            if (values.empty())
                return 0.0;

            std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) (values.size() / 2), values.end());
            return values[values.size() / 2];
        }
    }

    UntimedDeviceRun playWithoutDeviceTime (const UntimedDeviceCase& c, std::uint32_t seed)
    {
        const auto sampleSeconds = (1.0 + c.deviceClockError) / rate;
        const auto period = blockSize * sampleSeconds;
        const auto numBlocks = (int) ((c.settleSeconds + measuredSeconds) / period);
        // The dropout falls 2 s into the measured 5 s, which leaves settled messages to count both
        // before it and after the recovery.
        const auto dropoutBlock = (int) ((c.settleSeconds + 0.4 * measuredSeconds) / period);
        const auto origin = 1000.0;

        // Where each block starts on the system clock, and when its callback arrives.
        std::vector<double> blockStarts, arrivals;
        Uniform jitter (seed);

        // Periods that pass while a slow block is processed, beyond its own.
        const auto periodsOfSlowBlock = (int) std::ceil (0.3 / period) - 1;

        for (int k = 0; k <= numBlocks; ++k)
        {
            // A missing callback moves the dropout block itself, a slow block only those after it.
            // With no clock error 0.3 s is 28.125 periods, so 28 are skipped and the next block
            // starts 29 periods (about 309 ms) after the slow one.
            const auto skipped = c.dropout == Dropout::callbackMissing && k >= dropoutBlock ? 1
                               : c.dropout == Dropout::blockTakes300Ms && k > dropoutBlock ? periodsOfSlowBlock
                               : 0;
            blockStarts.push_back (origin + (k + skipped) * period);

            const auto late = c.dropout == Dropout::callbackAWholeBlockLate && k == dropoutBlock ? period : 0.0;
            arrivals.push_back (blockStarts.back() + late + period * lateness (c.arrivals, jitter));
        }

        // A message stamped while block k plays belongs in block k + 1, as far into it as the
        // stamp lies into block k.
        std::vector<Sent> sent;
        Uniform gaps (seed + 100);

        // Gaps run from 1 to 9 ms. The first stamp lies after the first block start, so the search
        // below finds a block before it; the last lies before the final block starts, so block k +
        // 1 is still played.
        for (auto stamp = origin + 0.001; stamp < blockStarts[(size_t) numBlocks - 1];
             stamp += 0.005 + 0.004 * gaps.next())
        {
            const auto k = (size_t) (std::upper_bound (blockStarts.begin(), blockStarts.end(), stamp) - blockStarts.begin()) - 1;
            // Without clock error, a stamp 1 ms into block 0 is expected at 512 + 48 = sample 560.
            sent.push_back ({ stamp, (double) (k + 1) * blockSize + (stamp - blockStarts[k]) / sampleSeconds });
        }

        // The clock is static and must be set before the player is built, so that set-up happens
        // one period before the first block.
        PlayerInVirtualTime::seconds = origin - period;
        PlayerInVirtualTime device (rate, blockSize);
        size_t nextToSend = 0;

        for (int k = 0; k < numBlocks; ++k)
        {
            // Messages stamped between a block's start and its late callback are delivered before
            // that callback, as they would be in real time.
            for (; nextToSend < sent.size() && sent[nextToSend].stamp < arrivals[(size_t) k]; ++nextToSend)
            {
                PlayerInVirtualTime::seconds = sent[nextToSend].stamp;
                auto m = numbered (nextToSend);
                m.setTimeStamp (sent[nextToSend].stamp);
                device.player.handleIncomingMidiMessage (nullptr, m);
            }

            PlayerInVirtualTime::seconds = arrivals[(size_t) k];
            device.device.runBlock (device.player);
        }

        UntimedDeviceRun run;

        // Everything stamped before the last block started has been played by now.
        const auto due = (size_t) (std::lower_bound (sent.begin(), sent.end(), blockStarts[(size_t) numBlocks - 2],
                                                     [] (const Sent& s, double t) { return s.stamp < t; }) - sent.begin());
        // Messages stamped during the second-last block belong in the last one, so they may or may
        // not have been heard; the count may lie anywhere from due to sent.
        const auto heard = device.log->midiEvents();

        if (heard.size() < due || heard.size() > nextToSend)
            run.fault = std::to_string (heard.size()) + " messages heard, " + std::to_string (due) + " due and "
                      + std::to_string (nextToSend) + " sent";

        std::vector<double> errors;
        int lastBlockOutside = -1;  // after the dropout

        // A wrong count skips the loop, which also keeps sent[i] in range; a fault found inside
        // ends it after the current message.
        for (size_t i = 0; i < heard.size() && run.fault.empty(); ++i)
        {
            const auto& e = heard[i];

            if (e.message.getRawDataSize() != 3 || std::memcmp (e.message.getRawData(), numbered (i).getRawData(), 3) != 0)
                run.fault = "message " + std::to_string (i) + " lost or out of order";
            else if (e.samplePosition < 0 || e.samplePosition >= blockSize)
                run.fault = "message " + std::to_string (i) + " outside its block, at " + std::to_string (e.samplePosition);

            const auto settled = sent[i].stamp >= origin + c.settleSeconds;
            // Messages stamped while the slow block held the audio thread have no block left to
            // land in at their own offset; they count from the blocks on time again.
            const auto stampedDuringSlowBlock = c.dropout == Dropout::blockTakes300Ms
                                             && sent[i].stamp >= blockStarts[(size_t) dropoutBlock]
                                             && sent[i].stamp < blockStarts[(size_t) dropoutBlock + 1];
            // The window goes by the expected place, not the stamp: with the dropout at block 375
            // it covers samples 192000 up to, but not including, 197120.
            const auto recovering = c.dropout != Dropout::none
                                 && sent[i].expectedSample >= (double) dropoutBlock * blockSize
                                 && sent[i].expectedSample < (double) (dropoutBlock + UntimedDeviceRun::blocksToRecover) * blockSize;

            const auto error = std::abs ((double) (e.block * blockSize + e.samplePosition) - sent[i].expectedSample);

            if (stampedDuringSlowBlock)
                continue;

            // Keeps the latest block, relative to the dropout, with a message more than 4.8
            // samples off.
            if (recovering && error > UntimedDeviceRun::toleranceSamples)
                lastBlockOutside = std::max (lastBlockOutside, (int) (sent[i].expectedSample / blockSize) - dropoutBlock);

            if (! settled || recovering)
                continue;

            errors.push_back (error);
            run.worstError = std::max (run.worstError, error);
            run.numOutside += error > UntimedDeviceRun::toleranceSamples ? 1 : 0;
        }

        // The count is read before the vector is moved away.
        run.numCounted = errors.size();
        run.medianError = median (std::move (errors));
        // If block 2 after the dropout was the last one outside, this gives 3; the initial -1
        // gives 0.
        run.blocksUntilWithinTolerance = lastBlockOutside + 1;
        return run;
    }

    UntimedDeviceSurvey surveyWithoutDeviceTime (Arrivals arrivals, double settleSeconds, int numRuns)
    {
        UntimedDeviceSurvey survey;
        survey.numRuns = numRuns;

        for (std::uint32_t seed = 1; seed <= (std::uint32_t) numRuns; ++seed)
        {
            const auto clockError = seed % 2 == 0 ? 0.001 : -0.001;
            const auto run = playWithoutDeviceTime ({ clockError, Dropout::none, arrivals, settleSeconds }, seed);
            // A run with a fault misses the goal, yet the errors it measured up to the fault still
            // enter the worst figures.
            survey.numMeetingGoal += run.meetsGoal() ? 1 : 0;
            survey.worstMedianError = std::max (survey.worstMedianError, run.medianError);
            survey.worstError = std::max (survey.worstError, run.worstError);

            if (survey.firstFault.empty() && ! run.fault.empty())
                survey.firstFault = "sequence " + std::to_string (seed) + ": " + run.fault;
        }

        return survey;
    }
}
