// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationRequest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace
{
    std::atomic<bool> terminationRequested { false };
    static_assert (std::atomic<bool>::is_always_lock_free);

    void requestTermination (int)
    {
        terminationRequested.store (true);
    }

    sigset_t terminationSignals()
    {
        sigset_t set;
        sigemptyset (&set);

        for (const auto signal : { SIGTERM, SIGINT, SIGHUP })
            sigaddset (&set, signal);

        return set;
    }

    void setHandler (void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);

        for (const auto signal : { SIGTERM, SIGINT, SIGHUP })
            sigaction (signal, &action, nullptr);
    }

    // Takes every termination signal pending for the process (or this thread) without waiting.
    bool takePendingSignal()
    {
        const auto set = terminationSignals();
        const timespec noWait {};
        auto taken = false;

        while (sigtimedwait (&set, nullptr, &noWait) > 0)
            taken = true;

        return taken;
    }
}

TerminationRequest::TerminationRequest (std::function<void()> onRequestToCall)
    : onRequest (std::move (onRequestToCall))
{
    setHandler (requestTermination);

    // A quit at logout may wait half a second; an idle host is not woken ten times a second for it.
    startTimer (500);
}

TerminationRequest::~TerminationRequest()
{
    stopTimer();
    setHandler (SIG_DFL);
}

void TerminationRequest::blockOnEveryThread()
{
    const auto set = terminationSignals();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

void TerminationRequest::timerCallback()
{
    const auto taken = takePendingSignal();

    if (terminationRequested.exchange (false) || taken)
        onRequest();
}
