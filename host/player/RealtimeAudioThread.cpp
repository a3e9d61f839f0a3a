// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealtimeAudioThread.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace
{
    // Moves the thread that delivers audio to real-time scheduling, splitting the work between
    // that thread and the message thread. deviceAboutToStart() arms a flag and a timer; the next
    // callbackStarted() takes the flag and either stores an outcome or records its thread id and
    // the refusal, then raises serviceNeeded. timerCallback() picks that up and runs askService(),
    // which talks to the service through a short-lived SystemBus. Work that can block or allocate
    // thus stays on the message thread, and the release stores and acquire loads carry the plain
    // fields across.
    constexpr const char* serviceName = "org.freedesktop.RealtimeKit1";
    constexpr const char* servicePath = "/org/freedesktop/RealtimeKit1";
    // This bounds each call, not the whole request: askService() makes up to three in a row, so a
    // silent service can hold the message thread for about 6 seconds.
    constexpr int serviceTimeoutMs = 2000;

    /** Holds a private connection to the system bus for one request, and the error of its calls. */
    class SystemBus final
    {
    public:
        SystemBus()
        {
            // libdbus needs the error initialised before it is passed to a call, tested or freed.
            dbus_error_init (&error);
            // Private, so that closing it in the destructor cannot cut off other users of the
            // process's shared bus connection.
            connection = dbus_bus_get_private (DBUS_BUS_SYSTEM, &error);

            // libdbus ends the process by default when a bus connection obtained this way drops;
            // losing the bus must not quit the host.
            if (connection != nullptr)
                dbus_connection_set_exit_on_disconnect (connection, false);
        }

        ~SystemBus()
        {
            // A private connection is closed before its last reference goes.
            if (connection != nullptr)
            {
                dbus_connection_close (connection);
                dbus_connection_unref (connection);
            }

            dbus_error_free (&error);
        }

        bool isOpen() const noexcept { return connection != nullptr; }

        juce::String errorText() const
        {
            // No error is set when a reply arrived but held no integer, so that case reads "no
            // answer".
            return dbus_error_is_set (&error) ? juce::String (error.message) : juce::String ("no answer");
        }

        /** The service's integer property, or false with errorText() set. */
        bool getProperty (const char* name, dbus_int64_t& value)
        {
            auto* call = dbus_message_new_method_call (serviceName, servicePath,
                                                       "org.freedesktop.DBus.Properties", "Get");
            const char* interface = serviceName;
            dbus_message_append_args (call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            auto* reply = send (call);

            if (reply == nullptr)
                return false;

            DBusMessageIter iter, variant;
            auto found = false;

            // Properties.Get wraps its result in a variant, so the outer type is checked before
            // the iterator descends to the integer.
            if (dbus_message_iter_init (reply, &iter) && dbus_message_iter_get_arg_type (&iter) == DBUS_TYPE_VARIANT)
            {
                dbus_message_iter_recurse (&iter, &variant);

                if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_INT32)
                {
                    // get_basic writes as many bytes as the wire type has, so a 32-bit value goes
                    // through its own variable and is then widened; written straight into value it
                    // would fill only half.
                    dbus_int32_t v = 0;
                    dbus_message_iter_get_basic (&variant, &v);
                    value = v;
                    found = true;
                }
                else if (dbus_message_iter_get_arg_type (&variant) == DBUS_TYPE_INT64)
                {
                    dbus_message_iter_get_basic (&variant, &value);
                    found = true;
                }
            }

            // The iterators point into the reply, so it is released only after the value has been
            // copied out.
            dbus_message_unref (reply);
            return found;
        }

        bool makeThreadRealtime (dbus_uint64_t threadId, dbus_uint32_t priority)
        {
            auto* call = dbus_message_new_method_call (serviceName, servicePath, serviceName, "MakeThreadRealtime");
            dbus_message_append_args (call, DBUS_TYPE_UINT64, &threadId, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID);
            auto* reply = send (call);

            if (reply == nullptr)
                return false;

            dbus_message_unref (reply);
            return true;
        }

    private:
        // Takes over the caller's reference to the message and blocks until a reply, an error or
        // the timeout. A non-null reply belongs to the caller, which must unref it.
        DBusMessage* send (DBusMessage* call)
        {
            if (call == nullptr)
                return nullptr;

            // Clears the previous call's error, since libdbus expects an unset one and errorText()
            // should speak of the latest call.
            dbus_error_free (&error);
            auto* reply = dbus_connection_send_with_reply_and_block (connection, call, serviceTimeoutMs, &error);
            dbus_message_unref (call);
            return reply;
        }

        DBusError error;
        DBusConnection* connection = nullptr;

        JUCE_DECLARE_NON_COPYABLE (SystemBus)
    };
}

//==============================================================================
namespace
{
    juce::Thread::ThreadID currentThreadIfMessageThread()
    {
        // Looks without creating, so that making a player where no message manager exists does not
        // bring one into being.
        const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        return messageManager != nullptr && messageManager->isThisTheMessageThread() ? juce::Thread::getCurrentThreadId()
                                                                                     : nullptr;
    }
}

bool RealtimeAudioThread::isNormalPriorityAsked()
{
    const auto* value = std::getenv ("FENLOW_NORMAL_PRIORITY_AUDIO");
    // Only the exact text "1" counts; "0", "true" or an empty value leave promotion on.
    return value != nullptr && std::strcmp (value, "1") == 0;
}

RealtimeAudioThread::RealtimeAudioThread()
    : messageThread (currentThreadIfMessageThread()),
      keepNormalPriority (isNormalPriorityAsked())
{
}

RealtimeAudioThread::~RealtimeAudioThread()
{
    stopTimer();
}

void RealtimeAudioThread::deviceAboutToStart() noexcept
{
    // Reset before the flag is raised: in the other order, a quick first callback could store its
    // outcome and have it overwritten with notYet.
    outcome.store (Outcome::notYet, std::memory_order_release);
    promoteAtNextCallback.store (true, std::memory_order_release);
    startTimer (serviceCheckMs);
}

void RealtimeAudioThread::callbackStarted() noexcept
{
    // The plain load keeps later callbacks from writing to the shared flag; the exchange lets one
    // callback take each request.
    if (! promoteAtNextCallback.load (std::memory_order_relaxed)
        || ! promoteAtNextCallback.exchange (false, std::memory_order_acquire))
        return;

    // A device thread is one of the device's own, beside the message thread: blocks played by
    // hand on the message thread (or with no message thread at all) leave its priority alone.
    if (messageThread == nullptr || juce::Thread::getCurrentThreadId() == messageThread)
    {
        outcome.store (Outcome::notADeviceThread, std::memory_order_release);
        return;
    }

    if (keepNormalPriority)
    {
        outcome.store (Outcome::keptNormal, std::memory_order_release);
        return;
    }

    // On Linux, 0 means the calling thread, not the whole process.
    const auto policy = sched_getscheduler (0);

    if (policy == SCHED_FIFO || policy == SCHED_RR)
    {
        outcome.store (Outcome::alreadyRealtime, std::memory_order_release);
        return;
    }

    rlimit limit {};
    // 99 is Linux's highest SCHED_FIFO priority, and the clamp also keeps an unlimited value from
    // overflowing the int. A failed query counts as 0, which rules out the second try below.
    rtprioLimit = getrlimit (RLIMIT_RTPRIO, &limit) == 0 ? (int) std::min<rlim_t> (limit.rlim_cur, 99) : 0;

    // Root (or CAP_SYS_NICE) may take any priority; a user only up to the limit.
    sched_param param {};
    param.sched_priority = fifoPriority;
    fifoError = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);

    // With a limit of 40, for instance, 60 is refused and 40 is tried. A limit of 0 allows no
    // real-time priority, and one of 60 or more would already have covered the first try.
    if (fifoError == EPERM && rtprioLimit > 0 && rtprioLimit < fifoPriority)
    {
        param.sched_priority = rtprioLimit;
        fifoError = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
    }

    if (fifoError == 0)
    {
        outcome.store (Outcome::madeFifo, std::memory_order_release);
        return;
    }

    // Only the thread itself can ask for its kernel id this way, so it is taken here for the
    // message thread to pass on.
    audioThreadId = (long) syscall (SYS_gettid);
    serviceNeeded.store (true, std::memory_order_release);
}

// The exchange makes one request per refusal. The outcome is settled once askService() returns, so
// the following tick, not this one, stops the timer.
void RealtimeAudioThread::timerCallback()
{
    // The first callback either settles the outcome or asks for the service; until it comes,
    // and while the service is asked, this timer runs.
    if (serviceNeeded.exchange (false, std::memory_order_acquire))
        askService();
    else if (outcome.load (std::memory_order_acquire) != Outcome::notYet)
        stopTimer();
}

void RealtimeAudioThread::askService()
{
    const auto why = [this] (const juce::String& serviceAnswer)
    {
        return "SCHED_FIFO was refused (" + juce::String (std::strerror (fifoError)) + ", RLIMIT_RTPRIO "
               + juce::String (rtprioLimit) + ") and the real-time service did not help (" + serviceAnswer + ")";
    };

    juce::String failure;
    SystemBus bus;

    if (! bus.isOpen())
    {
        failure = why ("no system bus: " + bus.errorText());
    }
    else
    {
        dbus_int64_t maxPriority = 0, maxRtTimeMicroseconds = 0;

        // The second query is skipped when the first fails, so errorText() still describes the one
        // that failed.
        if (! bus.getProperty ("MaxRealtimePriority", maxPriority)
            || ! bus.getProperty ("RTTimeUSecMax", maxRtTimeMicroseconds))
        {
            failure = why (bus.errorText());
        }
        else
        {
            // The service serves only processes whose CPU time at real-time priority is bounded
            // by it: a thread that spins is then stopped by the kernel, not left to freeze the
            // desktop.
            rlimit rtTime {};
            getrlimit (RLIMIT_RTTIME, &rtTime);

            if (rtTime.rlim_max == RLIM_INFINITY || rtTime.rlim_max > (rlim_t) maxRtTimeMicroseconds)
            {
                // Both values are in microseconds, so nothing is converted. With a service maximum
                // of 200000, an unlimited process gets 200000 as soft and hard limit, while a hard
                // limit of 100000 stays. The limit covers the whole process, and without privilege
                // a lowered hard limit cannot be raised again.
                rtTime.rlim_cur = rtTime.rlim_max = (rlim_t) maxRtTimeMicroseconds;
                setrlimit (RLIMIT_RTTIME, &rtTime);
            }

            // A service maximum of 20 gives 20 and one of 99 gives 60; zero or less gives 1,
            // clamped before the cast so that a negative cannot wrap.
            const auto priority = (dbus_uint32_t) juce::jlimit<dbus_int64_t> (1, fifoPriority, maxPriority);

            if (bus.makeThreadRealtime ((dbus_uint64_t) audioThreadId, priority))
            {
                outcome.store (Outcome::madeByService, std::memory_order_release);
                return;
            }

            failure = why (bus.errorText());
        }
    }

    outcome.store (Outcome::refused, std::memory_order_release);

    // Later device starts that fail still store refused, but print nothing more.
    if (! std::exchange (reported, true))
        std::cerr << "FenlowHost: the audio thread plays at normal priority, so other programs can make it "
                     "drop out: " << failure << ". See \"Real-time audio\" in the README." << std::endl;
}
