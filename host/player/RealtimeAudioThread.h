// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

//==============================================================================
/**
    Makes the thread that renders audio a real-time one, once per device start.

    The framework's ALSA device plays on a thread of normal priority, which any busy program on
    the desktop can keep from its deadline; a JACK server's thread is real-time already. So at the
    first callback after a device starts, on a thread that is not real-time yet:
    1. the audio thread makes itself SCHED_FIFO at fifoPriority (below a JACK server's default of
       70), or at the highest its RLIMIT_RTPRIO allows when that is lower; one system call or two,
       no allocation, no lock;
    2. when that is refused, the message thread asks the desktop's real-time service
       (org.freedesktop.RealtimeKit1 on the system bus) to do it for the thread, by its kernel
       thread id, with RLIMIT_RTTIME lowered first as the service requires;
    3. when that fails too, the host plays on at normal priority and says why on standard error,
       once per run.

    The player owns one and calls deviceAboutToStart() and callbackStarted(); a timer on the
    message thread does steps 2 and 3. It runs from a device's start until the first callback has
    settled the outcome, and not while the device plays on. At steady state the audio thread only
    loads one flag.

    For benchmarks only: with FENLOW_NORMAL_PRIORITY_AUDIO=1 in the environment when the player is
    made, the device's thread is left at the priority the device gave it (keptNormal), so that a
    run with the real-time thread can be set against one without it. The product never sets it.

    Threads: construction, destruction, deviceAboutToStart(), the timer and getOutcome()'s
    readers on the message thread; callbackStarted() on the audio thread; getOutcome() on any.
*/
class RealtimeAudioThread final : private juce::Timer
{
public:
    enum class Outcome
    {
        notYet,             // no callback since the device started, or the service not asked yet
        alreadyRealtime,    // the device's own thread was real-time (a JACK server's)
        madeFifo,           // the thread made itself SCHED_FIFO
        madeByService,      // the real-time service made it real-time
        refused,            // it plays at normal priority; standard error said why
        notADeviceThread,   // the blocks were played on the message thread: nothing was changed
        keptNormal          // FENLOW_NORMAL_PRIORITY_AUDIO was set: the thread was left as it was
    };

    RealtimeAudioThread();
    ~RealtimeAudioThread() override;

    /** Message thread, before a device's first callback: that callback promotes its thread. */
    void deviceAboutToStart() noexcept;

    /** Audio thread, at the start of every callback. */
    void callbackStarted() noexcept;

    /** Any thread: what became of the thread of the last device started. */
    Outcome getOutcome() const noexcept { return outcome.load (std::memory_order_acquire); }

    /** Whether FENLOW_NORMAL_PRIORITY_AUDIO=1 asks every audio thread of the host, device types'
        own included, to stay at normal priority (benchmarks only). Any thread. */
    static bool isNormalPriorityAsked();

    /** The SCHED_FIFO priority asked for: below a JACK server's, above a desktop's media threads. */
    static constexpr int fifoPriority = 60;

    /** How often the message thread looks whether the service is needed, from a start on. */
    static constexpr int serviceCheckMs = 100;

private:
    void timerCallback() override;
    void askService();

    // The thread this was made on, when that is the message thread: the audio thread compares
    // its own id with it, since asking the framework which thread is the message thread takes a
    // lock. Null when made where no message thread runs.
    const juce::Thread::ThreadID messageThread;

    // Read once, at construction, from FENLOW_NORMAL_PRIORITY_AUDIO.
    const bool keepNormalPriority;

    std::atomic<bool> promoteAtNextCallback { false };
    std::atomic<Outcome> outcome { Outcome::notYet };

    // Written by the audio thread before it stores `serviceNeeded`, read by the message thread
    // after it loads it.
    long audioThreadId = 0;
    int fifoError = 0;
    int rtprioLimit = 0;
    std::atomic<bool> serviceNeeded { false };

    bool reported = false;      // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealtimeAudioThread)
};
