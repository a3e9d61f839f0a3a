// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationRequest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <ctime>

#include <pthread.h>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <sys/signalfd.h>
 #include <unistd.h>
#endif

namespace
{
    std::atomic<bool> terminationRequested { false };
    // A signal handler must not wait for a lock that the thread it interrupted may hold.
    static_assert (std::atomic<bool>::is_always_lock_free);

    // The write end of the pipe that wakes the message thread for the handler; -1 without one.
    std::atomic<int> handlerWakeFd { -1 };
    static_assert (std::atomic<int>::is_always_lock_free);

    void requestTermination (int)
    {
        terminationRequested.store (true);

        // write() is async-signal-safe; a full pipe has a wake-up pending already.
        if (const auto fd = handlerWakeFd.load(); fd >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
        }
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

        // With a zero timeout this fails at once when nothing is pending. Looping empties the set,
        // so SIGTERM and SIGINT pending together give one request.
        while (sigtimedwait (&set, nullptr, &noWait) > 0)
            taken = true;

        return taken;
    }
}

TerminationRequest::TerminationRequest (std::function<void()> onRequestToCall)
    : onRequest (std::move (onRequestToCall))
{
    setHandler (requestTermination);

   #if JUCE_LINUX
    // The message loop wakes when a blocked signal is pending (signalfd) or the handler ran on a
    // thread that unblocked them (the pipe), and at no other time.
    const auto set = terminationSignals();
    signalFd = signalfd (-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

    if (pipe2 (handlerPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        handlerPipe[0] = handlerPipe[1] = -1;

    handlerWakeFd.store (handlerPipe[1]);

    for (const auto fd : { signalFd, handlerPipe[0] })
        if (fd >= 0)
            juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { takeRequests(); });

    if (signalFd >= 0 && handlerPipe[0] >= 0)
        return;
   #endif

    // Without descriptors to wake on, a quit at logout may wait half a second; an idle host is
    // not woken ten times a second for it.
    startTimer (500);
}

TerminationRequest::~TerminationRequest()
{
    stopTimer();
    setHandler (SIG_DFL);

   #if JUCE_LINUX
    handlerWakeFd.store (-1);

    for (const auto fd : { signalFd, handlerPipe[0] })
        if (fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (fd);

    for (const auto fd : { signalFd, handlerPipe[0], handlerPipe[1] })
        if (fd >= 0)
            ::close (fd);
   #endif
}

void TerminationRequest::blockOnEveryThread()
{
    const auto set = terminationSignals();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

void TerminationRequest::timerCallback()
{
    takeRequests();
}

void TerminationRequest::takeRequests()
{
   #if JUCE_LINUX
    // Emptied first, so that a request arriving from here on wakes the loop again.
    char bytes[64];

    if (handlerPipe[0] >= 0)
        while (::read (handlerPipe[0], bytes, sizeof (bytes)) > 0) {}
   #endif

    // Taking the pending signals also empties the signalfd, which reads the same queue.
    const auto taken = takePendingSignal();

    if (terminationRequested.exchange (false) || taken)
        onRequest();
}
