// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

struct pw_thread_loop;
struct pw_context;
struct pw_core;

//==============================================================================
/**
    One connection to the PipeWire server of the session: a thread loop of its own (the thread
    on which every PipeWire event of this connection arrives), a context and a core.

    The owner's thread makes, connects and deletes it; everything else that touches PipeWire
    objects made on this connection holds the loop's lock (ScopedLock) or runs on the loop's
    thread. onLost is called once, on the loop's thread with the lock held, when the server goes
    away (or refuses the connection) after connect() succeeded.
*/
class PipeWireClient final
{
public:
    /** With realtimeData, PipeWire's client configuration for real-time streams is read: its
        data thread (where streams made on this connection process) is made real-time where the
        system allows, directly or through the desktop's real-time service. */
    PipeWireClient (const char* threadName, bool realtimeData);
    ~PipeWireClient();

    /** Connects to the server; false when no server answers. Caller holds no lock. */
    bool connect();

    /** Whether a server's socket is where a client would connect to it. Where there is none, no
        connection is tried at all: PipeWire's client library, installed without its configuration
        files (a machine with only the library, as another program's dependency), reads them as it
        makes a connection's context, and writes an error on standard error when they are missing. */
    static bool isServerSocketThere();

    /** Waits until the server has handled every request sent so far (and the events they
        caused have arrived); false on time-out or loss. Caller holds the lock. */
    bool sync (int timeoutMs);

    /** Waits on the loop (lock held) until signalled or until the time-out; false on time-out. */
    bool waitForSignal (const timespec& deadline);
    timespec deadlineAfter (int timeoutMs) const;

    pw_thread_loop* getLoop() const noexcept    { return loop; }
    pw_core* getCore() const noexcept           { return core; }
    bool isLost() const noexcept                { return lost.load(); }

    /** The graph's rate as the server announces it (0 before connect or when it says none). */
    int getGraphRate() const noexcept           { return graphRate.load(); }

    std::function<void()> onLost;

    /** Holds the loop's lock: PipeWire objects of this connection may be used meanwhile. */
    class ScopedLock final
    {
    public:
        explicit ScopedLock (PipeWireClient& owner);
        ~ScopedLock();

    private:
        PipeWireClient& client;
        JUCE_DECLARE_NON_COPYABLE (ScopedLock)
    };

private:
    struct Listener;

    void handleInfo (const void* info);
    void handleDone (unsigned int id, int seq);
    void handleError (unsigned int id, int res);

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    std::unique_ptr<Listener> listener;

    int pendingSeq = -1;
    bool syncDone = false;
    std::atomic<bool> lost { false };
    std::atomic<int> graphRate { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireClient)
};
