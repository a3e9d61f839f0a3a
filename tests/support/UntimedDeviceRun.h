// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TestSupport
{
    /** The player played block by block, in virtual time, by a device that gives no block time
        (as on Linux), at 48000 Hz in 512-frame blocks, with MIDI arriving all along, stamped on
        the system clock, and a plug-in that records what it hears. Its sample clock runs a little
        off the system clock; each callback arrives at its block's start or up to half a period
        later, as the audio thread gets a core (a jitter of 25 % of the period either side of its
        mean lateness). Shared by the timing tests and the benchmark that runs many sequences.
    */
    enum class Arrivals
    {
        asARealtimeThreadWakes,    // four in five within about 0.5 % of a period of the boundary, the rest anywhere up to half a period later
        spreadEvenly               // anywhere from the boundary to half a period later, all alike
    };

    enum class Dropout
    {
        none,
        callbackAWholeBlockLate,   // one callback runs a period late, the next on time
        callbackMissing,           // the device skips a period: every later block starts a period later
        blockTakes300Ms            // the plug-in takes 300 ms over one block: the device goes on, and
                                   // the next callback comes at the first boundary after it, every
                                   // later block that many periods later
    };

    struct UntimedDeviceCase
    {
        double deviceClockError;   // a device sample lasts (1 + error) / rate on the system clock
        Dropout dropout;
        Arrivals arrivals;
        double settleSeconds;      // errors count from this far into the run, for 5 s more
    };

    struct UntimedDeviceRun
    {
        static constexpr double rate = 48000.0;
        static constexpr int blockSize = 512;
        static constexpr double toleranceSamples = 0.0001 * rate;   // 0.1 ms
        static constexpr int blocksToRecover = 10;                  // after a dropout, not counted

        std::string fault;            // a message lost, heard twice, reordered or outside its block
        std::size_t numCounted = 0;   // settled messages, outside the blocks after a dropout
        std::size_t numOutside = 0;   // of those, further than the tolerance from their place
        double medianError = 0.0, worstError = 0.0;   // |heard - stamp + one block|, in samples
        int blocksUntilWithinTolerance = 0;           // after the dropout (0 when it never left)

        bool meetsGoal() const noexcept { return fault.empty() && numOutside == 0 && medianError <= 1.0; }
    };

    /** One run of the case with the random sequence `seed` picks. */
    UntimedDeviceRun playWithoutDeviceTime (const UntimedDeviceCase&, std::uint32_t seed);

    /** Runs over many sequences (seeds 1 to numRuns), with no dropout and the device clock 0.1 %
        slow and fast by turns. */
    struct UntimedDeviceSurvey
    {
        int numRuns = 0, numMeetingGoal = 0;
        double worstMedianError = 0.0, worstError = 0.0;
        std::string firstFault;       // with its sequence, if any run had one
    };

    UntimedDeviceSurvey surveyWithoutDeviceTime (Arrivals, double settleSeconds, int numRuns);
}
