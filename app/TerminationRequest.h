// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

//==============================================================================
/**
    Turns a termination request from the system (SIGTERM, as sent at logout or by a service
    manager, SIGHUP, and SIGINT from a terminal) into the application's normal quit, so that the
    device setup is saved as on any other quit.

    The three signals are blocked on every thread of the process from the start of main (see
    blockOnEveryThread; a program the host starts inherits the mask and unblocks them itself),
    so none of them interrupts a blocking call in a device library, a sound server's client or
    the instrument. The message thread takes a pending one synchronously and passes the request
    on. A handler (with SA_RESTART) is installed as well, for a thread that unblocks them
    itself: it only sets a lock-free flag and writes a byte to a pipe. On Linux the message loop
    watches a signalfd and that pipe, so an idle host is never woken for this; elsewhere a timer
    looks twice a second. Owned by the application; one at a time.
*/
class TerminationRequest final : private juce::Timer
{
public:
    /** onRequest is called on the message thread for each request taken. */
    explicit TerminationRequest (std::function<void()> onRequest);
    ~TerminationRequest() override;

    /** Blocks the termination signals on the calling thread; every thread it starts afterwards
        inherits the mask. Called first thing in main, before any thread exists. */
    static void blockOnEveryThread();

private:
    void timerCallback() override;
    void takeRequests();

    const std::function<void()> onRequest;

   #if JUCE_LINUX
    int signalFd = -1;
    int handlerPipe[2] { -1, -1 };
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TerminationRequest)
};
