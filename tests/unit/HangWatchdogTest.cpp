// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/player/DeviceProgress.h"
#include "host/supervision/HangWatchdog.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
    using Thread = SupervisionProtocol::Thread;

    // Limits a tenth of the product's, so that the suite takes seconds; the late blocks below
    // take a larger share of them than a heavy instrument's slowest blocks take of the product's
    // (300 ms of 5 s).
    constexpr HangWatchdog::Limits shortLimits { SupervisionProtocol::audioHangMs / 10, SupervisionProtocol::messageHangMs / 10 };

    // Every hang the watchdog tells of, as the product's action would end the process.
    struct Hangs
    {
        std::atomic<int> count { 0 };
        std::atomic<Thread> last { Thread::other };

        HangWatchdog::HangAction action()
        {
            return [this] (Thread thread) { last.store (thread); count.fetch_add (1); };
        }
    };

    // A device thread playing blocks of a given length through the player's counts, as the
    // player counts them; a block of `stuckAfter` never returns until told.
    class BlockPlayer
    {
    public:
        BlockPlayer (DeviceProgress& progressToTell, std::chrono::milliseconds blockTime, int stuckAfter = -1)
            : progress (progressToTell),
              thread ([this, blockTime, stuckAfter]
              {
                  for (int block = 0; ! stop.load(); ++block)
                  {
                      const DeviceProgress::Block counted (progress, 64);

                      if (block == stuckAfter)
                          while (! stop.load())
                              std::this_thread::sleep_for (std::chrono::milliseconds (5));
                      else
                          std::this_thread::sleep_for (blockTime);
                  }
              })
        {
        }

        ~BlockPlayer()
        {
            stop.store (true);
            thread.join();
        }

    private:
        DeviceProgress& progress;
        std::atomic<bool> stop { false };
        std::thread thread;
    };
}

TEST (HangWatchdog, BlocksThatComeLateButReturnAreNoHangWhileOneThatNeverReturnsIs)
{
    DeviceProgress progress;
    Hangs hangs;
    HangWatchdog watchdog (progress, shortLimits, hangs.action());
    watchdog.arm();

    {
        // 30 % of the limit per block, for three limits' time.
        const BlockPlayer heavy (progress, std::chrono::milliseconds (shortLimits.audioMs * 3 / 10));
        TestSupport::runLoopUntil ([] { return false; }, shortLimits.audioMs * 3);
        EXPECT_EQ (hangs.count.load(), 0);
    }

    const BlockPlayer stuck (progress, std::chrono::milliseconds (1), 5);
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return hangs.count.load() > 0; }));
    EXPECT_EQ (hangs.last.load(), Thread::audio);

    // Told once.
    TestSupport::runLoopUntil ([] { return false; }, shortLimits.audioMs * 2);
    EXPECT_EQ (hangs.count.load(), 1);
}

TEST (HangWatchdog, ABlockThatNeverReturnsIsAHangWhileAnotherDeviceThreadPlaysOn)
{
    // The device was left behind with its thread stuck in the block, and another device opened.
    DeviceProgress progress;
    Hangs hangs;
    HangWatchdog watchdog (progress, shortLimits, hangs.action());
    watchdog.arm();

    const BlockPlayer leftBehind (progress, std::chrono::milliseconds (1), 0);
    const BlockPlayer next (progress, std::chrono::milliseconds (2));
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return hangs.count.load() > 0; }));
    EXPECT_EQ (hangs.last.load(), Thread::audio);
}

TEST (HangWatchdog, AMessageThreadThatDoesNotComeBackToItsLoopIsAHangOnlyWhileArmed)
{
    DeviceProgress progress;
    Hangs hangs;
    HangWatchdog watchdog (progress, shortLimits, hangs.action());

    // Disarmed (the instrument loading, or closing at quit), however long the thread is away.
    std::this_thread::sleep_for (std::chrono::milliseconds (shortLimits.messageMs * 3 / 2));
    TestSupport::runLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (hangs.count.load(), 0);

    // Armed, a message thread that serves its loop is no hang, however long.
    watchdog.arm();
    TestSupport::runLoopUntil ([] { return false; }, shortLimits.messageMs * 3 / 2);
    EXPECT_EQ (hangs.count.load(), 0);

    // Away for longer than the limit: stuck in the instrument.
    std::this_thread::sleep_for (std::chrono::milliseconds (shortLimits.messageMs * 3 / 2));
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return hangs.count.load() > 0; }));
    EXPECT_EQ (hangs.last.load(), Thread::message);
}

TEST (HangWatchdog, ADeviceThatStopsBetweenBlocksIsNoHang)
{
    // A device that went away (a sound server restarting) calls no more blocks; the last one
    // returned, so the instrument is not stuck: the reconnection is the device watch's business.
    DeviceProgress progress;
    Hangs hangs;
    HangWatchdog watchdog (progress, shortLimits, hangs.action());
    watchdog.arm();

    {
        const BlockPlayer playing (progress, std::chrono::milliseconds (2));
        TestSupport::runLoopUntil ([] { return false; }, 200);
    }

    TestSupport::runLoopUntil ([] { return false; }, shortLimits.audioMs * 2);
    EXPECT_EQ (hangs.count.load(), 0);
}
