// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PlayerInVirtualTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    // In seconds: 256 / 48000 is about 5.33 ms. All lateness in the cases is given in multiples of
    // this.
    constexpr double period = blockSize / rate;
    constexpr int blocksOnTime = 100, blocksAfter = 300;

    struct DropoutCase
    {
        const char* what;
        double jitter;          // callbacks arrive up to this many periods after their boundary
        int lateEvery;          // after the first blocksOnTime, every lateEvery-th callback (0: none) ...
        double lateBy;          // ... arrives this many periods after its boundary
        double shiftBy;         // after the first blocksOnTime, every boundary lies this many periods later
        int deviceXruns;        // what the device's own count says at the end
        std::uint64_t expected;
    };
}

TEST (DropoutCount, CallbacksMoreThanAPeriodLateAndTheDevicesOwnUnderrunsAreCountedOnceAndToldAtQuit)
{
    const DropoutCase cases[] {
        { "callbacks on time, or up to half a period late",  0.5, 0,   0.0,  0.0,  0, 0 },
        { "every 50th callback half a period late",           0.1, 50,  0.5,  0.0,  0, 0 },
        { "every 100th callback a period and a half late",   0.1, 100, 1.5,  0.0,  0, 3 },
        { "every 100th callback three periods late",         0.1, 100, 3.0,  0.0,  0, 3 },
        { "the device skipped a period and a quarter",       0.1, 0,   0.0,  1.25, 0, 1 },
        { "the device's own count, no callback late",        0.1, 0,   0.0,  0.0,  5, 5 },
        { "a late callback that the device counted too",     0.1, 300, 1.5,  0.0,  1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        using TestSupport::PlayerInVirtualTime;

        // The clock is static and shared by all cases, so each one sets it back before its player
        // is built.
        PlayerInVirtualTime::seconds = 1000.0;
        auto run = std::make_unique<PlayerInVirtualTime> (rate, blockSize);
        const auto firstBoundary = PlayerInVirtualTime::seconds;

        for (int block = 0; block < blocksOnTime + blocksAfter; ++block)
        {
            const auto after = block - blocksOnTime;
            // Repeats 0, 1/3, 2/3 and 1 times the jitter. With 0.5 the callbacks come 0, 0.17,
            // 0.33 and 0.5 periods late, the same in every run.
            auto late = c.jitter * (block % 4) / 3.0;

            // Replaces the jitter instead of adding to it. With lateEvery at 100 it hits blocks 0,
            // 100 and 200 of the 300 that follow, hence 3 dropouts; with 300 it hits only the
            // first.
            if (after >= 0 && c.lateEvery > 0 && after % c.lateEvery == 0)
                late = c.lateBy;

            // Unlike a late callback, the shift stays for every later block. It must still count
            // as one dropout, at the step from one boundary grid to the other.
            const auto shift = after >= 0 ? c.shiftBy : 0.0;
            PlayerInVirtualTime::seconds = firstBoundary + (block + shift + late) * period;
            run->device.runBlock (run->player);
        }

        run->device.xruns = c.deviceXruns;
        // The last row has one late callback and one device xrun and expects 1, not 2: the same
        // dropout may show in both counts.
        EXPECT_EQ (run->player.getNumDropouts(), c.expected);

        std::ostringstream errors;
        // The count is printed while the player is destroyed, so standard error is captured around
        // the reset and put back before the local stream goes away.
        auto* standardError = std::cerr.rdbuf (errors.rdbuf());
        run.reset();
        std::cerr.rdbuf (standardError);

        // Without dropouts nothing at all may be printed. Otherwise the pattern accepts singular
        // and plural and any duration with one decimal.
        if (c.expected == 0)
            EXPECT_EQ (errors.str(), "");
        else
            EXPECT_TRUE (std::regex_match (errors.str(), std::regex (std::to_string (c.expected)
                                                                       + " dropouts? in [0-9]+\\.[0-9] minutes at 256 frames\n")))
                << errors.str();
    }
}
