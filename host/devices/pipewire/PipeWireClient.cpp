// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireClient.h"

#include <pipewire/pipewire.h>

#include <cstdlib>

namespace
{
    void initialisePipeWireOnce()
    {
        // A static local is initialised once even when several threads arrive together, as scans
        // on different threads may; the later ones wait until pw_init has returned.
        static const bool initialised = []
        {
            pw_init (nullptr, nullptr);
            return true;
        }();
        juce::ignoreUnused (initialised);
    }

    juce::String environment (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }
}

bool PipeWireClient::isServerSocketThere()
{
    // Where the client library looks: the remote's name (a path, or a name in the runtime folder),
    // in the user's runtime folder, then in the system-wide one.
    const auto remote = environment ("PIPEWIRE_REMOTE");
    const auto name = remote.isNotEmpty() ? remote : juce::String ("pipewire-0");

    // An absolute path names the socket itself, so the folders below are not searched.
    if (juce::File::isAbsolutePath (name))
        return juce::File (name).exists();

    // With no remote set and XDG_RUNTIME_DIR at /run/user/1000, this tests
    // /run/user/1000/pipewire-0. Unset variables come back empty and are skipped.
    for (const auto& folder : { environment ("PIPEWIRE_RUNTIME_DIR"), environment ("XDG_RUNTIME_DIR"),
                                environment ("USERPROFILE"), juce::String ("/run/pipewire") })
        if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile (name).exists())
            return true;

    return false;
}

//==============================================================================
struct PipeWireClient::Listener
{
    // PipeWire keeps pointers to the hook and the event table rather than copies, so both must
    // outlive the registration.
    spa_hook hook {};
    pw_core_events events {};
};

PipeWireClient::PipeWireClient (const char* threadName, bool realtimeData)
    : listener (std::make_unique<Listener>())
{
    // Without a socket no context is made, and connect() then returns false.
    if (! isServerSocketThere())
        return;

    initialisePipeWireOnce();
    loop = pw_thread_loop_new (threadName, nullptr);

    if (loop != nullptr)
        context = pw_context_new (pw_thread_loop_get_loop (loop),
                                  realtimeData ? pw_properties_new (PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr) : nullptr,
                                  0);
}

PipeWireClient::~PipeWireClient()
{
    // The loop's thread ends first, so that no event arrives while the objects go.
    if (loop != nullptr)
        pw_thread_loop_stop (loop);

    if (core != nullptr)
    {
        // The rest is taken down in the reverse order of its making: the core belongs to the
        // context, and the context runs on the loop.
        spa_hook_remove (&listener->hook);
        pw_core_disconnect (core);
    }

    if (context != nullptr)
        pw_context_destroy (context);

    if (loop != nullptr)
        pw_thread_loop_destroy (loop);
}

bool PipeWireClient::connect()
{
    if (context == nullptr || pw_thread_loop_start (loop) != 0)
        return false;

    // The loop's thread is already running, so the lock keeps it from dispatching events until the
    // listener is in place and sync() starts to wait.
    ScopedLock lock (*this);
    core = pw_context_connect (context, nullptr, 0);

    if (core == nullptr)
        return false;

    listener->events.version = PW_VERSION_CORE_EVENTS;
    listener->events.info = [] (void* data, const pw_core_info* info)  { static_cast<PipeWireClient*> (data)->handleInfo (info); };
    listener->events.done = [] (void* data, uint32_t id, int seq)      { static_cast<PipeWireClient*> (data)->handleDone (id, seq); };
    listener->events.error = [] (void* data, uint32_t id, int, int res, const char*)
    {
        static_cast<PipeWireClient*> (data)->handleError (id, res);
    };
    pw_core_add_listener (core, &listener->hook, &listener->events, this);

    // The server answers the first round trip only if it accepted the client.
    return sync (2000);
}

// The caller must hold the loop's lock, since the wait releases it to let the answer in and takes
// it again before returning.
bool PipeWireClient::sync (int timeoutMs)
{
    if (core == nullptr || lost)
        return false;

    syncDone = false;
    // The lock also keeps handleDone() from running before the sequence number is stored.
    pendingSeq = pw_core_sync (core, PW_ID_CORE, 0);
    const auto deadline = deadlineAfter (timeoutMs);

    // A signal need not mean this answer came, so the flags are tested again after each one. The
    // deadline is a fixed point in time: woken after 1500 of 2000 ms, the next wait lasts at most
    // 500.
    while (! syncDone && ! lost)
        if (! waitForSignal (deadline))
            return false;

    return syncDone && ! lost;
}

timespec PipeWireClient::deadlineAfter (int timeoutMs) const
{
    timespec deadline {};
    // The product is taken in 64 bits: 3000 ms is 3,000,000,000 ns, more than a 32-bit int holds.
    pw_thread_loop_get_time (loop, &deadline, (int64_t) timeoutMs * SPA_NSEC_PER_MSEC);
    return deadline;
}

bool PipeWireClient::waitForSignal (const timespec& deadline)
{
    auto copy = deadline;
    return pw_thread_loop_timed_wait_full (loop, &copy) == 0;
}

//==============================================================================
void PipeWireClient::handleInfo (const void* infoPointer)
{
    const auto* info = static_cast<const pw_core_info*> (infoPointer);

    if (info->props != nullptr)
        if (const char* rate = spa_dict_lookup (info->props, "default.clock.rate"))
            graphRate = std::atoi (rate);
}

void PipeWireClient::handleDone (unsigned int id, int seq)
{
    // Comparing the number drops a late answer to an earlier round trip that had timed out.
    if (id == PW_ID_CORE && seq == pendingSeq)
    {
        syncDone = true;
        pw_thread_loop_signal (loop, false);
    }
}

void PipeWireClient::handleError (unsigned int id, int res)
{
    // Errors about single objects (a stream's format refused) are the stream's to report; an
    // error on the core itself means the connection is gone.
    if (id != PW_ID_CORE || lost.exchange (true))
        return;

    juce::ignoreUnused (res);
    // This wakes a sync() in progress, which then returns false without waiting out its timeout.
    pw_thread_loop_signal (loop, false);

    if (onLost)
        onLost();
}

//==============================================================================
PipeWireClient::ScopedLock::ScopedLock (PipeWireClient& owner) : client (owner)
{
    pw_thread_loop_lock (client.loop);
}

PipeWireClient::ScopedLock::~ScopedLock()
{
    pw_thread_loop_unlock (client.loop);
}
