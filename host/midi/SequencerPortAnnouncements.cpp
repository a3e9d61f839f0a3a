// SPDX-License-Identifier: GPL-3.0-or-later
#include "SequencerPortAnnouncements.h"

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <unistd.h>

 #include <vector>

namespace
{
    // Subscribes a private ALSA client to the system's announcement port and turns each drained
    // batch of port events into at most one callback. The constructor starts the thread only once
    // the client, its port, the subscription and the wake-up descriptor all exist; the null or set
    // handle then tells the destructor whether there is anything to stop. Elsewhere than on Linux
    // the class does nothing.
    snd_seq_t* handleOf (void* p) noexcept   { return static_cast<snd_seq_t*> (p); }

    // The same port also announces clients and subscriptions; those are read but don't count.
    bool isPortAnnouncement (const snd_seq_event_t& event) noexcept
    {
        return event.type == SND_SEQ_EVENT_PORT_START
            || event.type == SND_SEQ_EVENT_PORT_EXIT
            || event.type == SND_SEQ_EVENT_PORT_CHANGE;
    }
}

SequencerPortAnnouncements::SequencerPortAnnouncements (std::function<void()> onPortsChanged_)
    : juce::Thread ("MIDI port watch"),
      onPortsChanged (std::move (onPortsChanged_))
{
    // A machine without the kernel's sequencer has no MIDI inputs to watch.
    if (! juce::File ("/dev/snd/seq").exists())
        return;

    snd_seq_t* seq = nullptr;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        return;

    snd_seq_set_client_name (seq, (juce::String (FENLOW_APPLICATION_NAME) + " port watch").toRawUTF8());

    // Write-only and not exported: nobody else can subscribe to it, and it is neither a MIDI
    // input nor a MIDI output in anyone's list.
    const auto port = snd_seq_create_simple_port (seq, "announcements",
                                                  SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                  SND_SEQ_PORT_TYPE_APPLICATION);

    // The eventfd is made last, so whichever step fails, only the client needs closing.
    if (port < 0 || snd_seq_connect_from (seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0
        || (wakeFd = eventfd (0, EFD_CLOEXEC)) < 0)
    {
        snd_seq_close (seq);
        return;
    }

    // Set before the thread starts, since run() reads it.
    sequencer = seq;
    startThread();
}

SequencerPortAnnouncements::~SequencerPortAnnouncements()
{
    if (sequencer == nullptr)
        return;

    // The thread leaves its poll() on the wake-up, then the client goes.
    signalThreadShouldExit();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    // Waits without a time limit: run() must have left before the handle and descriptor it uses
    // are closed.
    stopThread (-1);

    snd_seq_close (handleOf (sequencer));
    ::close (wakeFd);
}

void SequencerPortAnnouncements::run()
{
    auto* seq = handleOf (sequencer);
    const auto numSeqFds = snd_seq_poll_descriptors_count (seq, POLLIN);

    // One slot more than ALSA needs: with one sequencer descriptor, the wake-up sits at index 1.
    std::vector<pollfd> fds ((size_t) numSeqFds + 1);
    snd_seq_poll_descriptors (seq, fds.data(), (unsigned int) numSeqFds, POLLIN);
    fds.back() = { wakeFd, POLLIN, 0 };

    while (! threadShouldExit())
    {
        // After EINTR the non-blocking read below finds nothing and the loop polls again.
        if (::poll (fds.data(), (nfds_t) fds.size(), -1) < 0 && errno != EINTR)
            return;

        if (threadShouldExit())
            return;

        bool portsChanged = false;
        snd_seq_event_t* event = nullptr;

        // Reads until the queue is empty (-EAGAIN), because alsa-lib may already hold further
        // events in its own buffer, where poll() can't see them.
        for (;;)
        {
            const auto result = snd_seq_event_input (seq, &event);

            // Announcements lost to a full buffer may have been about ports.
            if (result == -ENOSPC)
            {
                portsChanged = true;
                continue;
            }

            if (result < 0 || event == nullptr)
                break;

            portsChanged = portsChanged || isPortAnnouncement (*event);
            event = nullptr;
        }

        if (portsChanged)
            onPortsChanged();
    }
}

#else

// The thread is never started, so isListening() stays false.
SequencerPortAnnouncements::SequencerPortAnnouncements (std::function<void()> onPortsChanged_)
    : juce::Thread ("MIDI port watch"), onPortsChanged (std::move (onPortsChanged_)) {}
SequencerPortAnnouncements::~SequencerPortAnnouncements() = default;
void SequencerPortAnnouncements::run() {}

#endif
