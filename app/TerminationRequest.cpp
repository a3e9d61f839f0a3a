// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationRequest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>

namespace
{
    std::atomic<bool> terminationRequested { false };
    static_assert (std::atomic<bool>::is_always_lock_free);

    void requestTermination (int)
    {
        terminationRequested.store (true);
    }

    void setHandler (int signal, void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        sigaction (signal, &action, nullptr);
    }
}

TerminationRequest::TerminationRequest()
{
    setHandler (SIGTERM, requestTermination);
    setHandler (SIGHUP, requestTermination);
    startTimer (100);
}

TerminationRequest::~TerminationRequest()
{
    stopTimer();
    setHandler (SIGTERM, SIG_DFL);
    setHandler (SIGHUP, SIG_DFL);
}

void TerminationRequest::timerCallback()
{
    if (terminationRequested.exchange (false))
        if (auto* app = juce::JUCEApplication::getInstance())
            app->systemRequestedQuit();
}
