// SPDX-License-Identifier: GPL-3.0-or-later
//
// The player makes the device's thread real-time at its first callback, by the first of three
// ways that the user running the host is allowed: SCHED_FIFO of its own, the desktop's real-time
// service, or none (then it plays on and says why, once). Which one this run must take depends on
// who runs it: run-as.sh starts this binary as root, and as an unprivileged user with and without
// RLIMIT_RTPRIO and with the real-time service on a private system bus, and says which in
// FENLOW_EXPECTED_AUDIO_THREAD.

#include "host/player/TavimorPluginProcessorPlayer.h"
#include "support/FakeAudioDevice.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <chrono>
#include <sstream>
#include <thread>

namespace
{
    using Outcome = RealtimeAudioThread::Outcome;

    struct Expected
    {
        Outcome outcome;
        int policy;             // of the device's thread after its first callback
        int priority;
    };

    Expected expectedForThisRun()
    {
        const auto* name = std::getenv ("FENLOW_EXPECTED_AUDIO_THREAD");
        const std::string which = name != nullptr ? name : "";
        const auto* limit = std::getenv ("FENLOW_EXPECTED_PRIORITY");
        const auto priority = limit != nullptr ? std::atoi (limit) : RealtimeAudioThread::fifoPriority;

        if (which == "fifo")
            return { Outcome::madeFifo, SCHED_FIFO, priority };
        if (which == "service")
            return { Outcome::madeByService, SCHED_RR, priority };
        if (which == "normal")
            return { Outcome::refused, SCHED_OTHER, 0 };

        ADD_FAILURE() << "FENLOW_EXPECTED_AUDIO_THREAD must be fifo, service or normal; run through run-as.sh";
        return { Outcome::notYet, -1, -1 };
    }

    struct ThreadScheduling
    {
        int policy = -1, priority = -1;
    };

    /** Starts the device and plays `blocks` blocks on a new thread of normal priority, as the
        framework's ALSA device does; returns that thread's scheduling after the last block. */
    ThreadScheduling playOnNewDeviceThread (TavimorPluginProcessorPlayer& player, int blocks)
    {
        TestSupport::FakeAudioDevice device (48000.0, 256);
        player.audioDeviceAboutToStart (&device);

        ThreadScheduling seen;
        std::thread deviceThread ([&]
        {
            for (int i = 0; i < blocks; ++i)
                device.runBlock (player);

            // The service works on a live thread: this one waits for the message thread's answer.
            for (int waited = 0; waited < 20000 && player.getRealtimeOutcome() == Outcome::notYet; ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            sched_param param {};
            pthread_getschedparam (pthread_self(), &seen.policy, &param);
            seen.policy &= ~SCHED_RESET_ON_FORK;     // the service adds it
            seen.priority = param.sched_priority;
        });

        // The message thread asks the service, if it must, while the device thread still runs.
        const auto answered = TestSupport::runLoopUntil ([&] { return player.getRealtimeOutcome() != Outcome::notYet; });
        deviceThread.join();
        player.audioDeviceStopped();
        EXPECT_TRUE (answered) << "the player never settled whether its thread is real-time";
        return seen;
    }
}

TEST (RealtimeAudioThread, TheDevicesThreadIsMadeRealtimeAtItsFirstCallbackByTheFirstWayAllowedElseTheHostSaysWhyOnce)
{
    const auto expected = expectedForThisRun();

    std::ostringstream errors;
    auto* standardError = std::cerr.rdbuf (errors.rdbuf());

    TavimorPluginProcessorPlayer player;
    std::vector<ThreadScheduling> runs;

    for (int deviceStart = 0; deviceStart < 2; ++deviceStart)
    {
        runs.push_back (playOnNewDeviceThread (player, 3));
        EXPECT_EQ (player.getRealtimeOutcome(), expected.outcome) << "at device start " << deviceStart;
    }

    std::cerr.rdbuf (standardError);

    for (const auto& run : runs)
    {
        EXPECT_EQ (run.policy, expected.policy);
        EXPECT_EQ (run.priority, expected.priority);
    }

    const auto text = errors.str();
    const auto reports = std::count (text.begin(), text.end(), '\n');

    if (expected.outcome == Outcome::refused)
    {
        EXPECT_EQ (reports, 1) << "two device starts at normal priority must be told once: " << text;
        EXPECT_NE (text.find ("normal priority"), std::string::npos) << text;
        EXPECT_NE (text.find ("RLIMIT_RTPRIO"), std::string::npos) << text;
    }
    else
    {
        EXPECT_EQ (text, "");
    }
}

TEST (RealtimeAudioThread, AThreadThatIsRealtimeAlreadyIsLeftAsItIs)
{
    // A JACK server's thread: made SCHED_RR at 5 here, which every user may do only with the
    // limits this run has; without them the case cannot be set up.
    if (expectedForThisRun().outcome != Outcome::madeFifo)
        GTEST_SKIP() << "this user may not make a thread real-time by itself";

    TavimorPluginProcessorPlayer player;
    TestSupport::FakeAudioDevice device (48000.0, 256);
    player.audioDeviceAboutToStart (&device);

    ThreadScheduling seen;
    std::thread deviceThread ([&]
    {
        sched_param param {};
        param.sched_priority = 5;
        ASSERT_EQ (pthread_setschedparam (pthread_self(), SCHED_RR, &param), 0);
        device.runBlock (player);
        pthread_getschedparam (pthread_self(), &seen.policy, &param);
        seen.priority = param.sched_priority;
    });
    deviceThread.join();
    player.audioDeviceStopped();

    EXPECT_EQ (player.getRealtimeOutcome(), Outcome::alreadyRealtime);
    EXPECT_EQ (seen.policy, SCHED_RR);
    EXPECT_EQ (seen.priority, 5);
}

TEST (RealtimeAudioThread, WithTheBenchmarksSwitchSetTheDevicesThreadKeepsItsNormalPriorityAndNothingIsSaid)
{
    // Benchmarks compare the host with and without a real-time thread; every user, root too,
    // must then play at normal priority, silently.
    setenv ("FENLOW_NORMAL_PRIORITY_AUDIO", "1", 1);

    std::ostringstream errors;
    auto* standardError = std::cerr.rdbuf (errors.rdbuf());

    ThreadScheduling seen;
    Outcome outcome = Outcome::notYet;
    {
        TavimorPluginProcessorPlayer player;
        seen = playOnNewDeviceThread (player, 3);
        outcome = player.getRealtimeOutcome();
    }

    std::cerr.rdbuf (standardError);
    unsetenv ("FENLOW_NORMAL_PRIORITY_AUDIO");

    EXPECT_EQ (outcome, Outcome::keptNormal);
    EXPECT_EQ (seen.policy, SCHED_OTHER);
    EXPECT_EQ (seen.priority, 0);
    EXPECT_EQ (errors.str(), "");
}
