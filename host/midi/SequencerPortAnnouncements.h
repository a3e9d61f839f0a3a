// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/**
    Tells when a MIDI port appears, goes or changes on the kernel's sequencer: a sequencer client
    of its own, subscribed to the system's announcement port, with a thread that sleeps in poll()
    until the kernel announces something (a keyboard plugged in or pulled out, a program that
    opens or closes a port). Nothing runs between announcements, so an idle machine pays nothing.

    The framework enumerates MIDI inputs only when asked, and asking opens and closes a sequencer
    client each time while none of its inputs is open, which other programs listening to the
    announcements would hear; so the host asks only when this says that ports changed.

    Where there is no sequencer (no /dev/snd/seq), this listens to nothing and never calls.

    Threads: constructed and destroyed on the message thread; onPortsChanged is called on this
    class's own thread ("MIDI port watch", short enough for Linux to show it by name), once per batch of announcements, and must only post to the message thread.
*/
class SequencerPortAnnouncements final : private juce::Thread
{
public:
    explicit SequencerPortAnnouncements (std::function<void()> onPortsChanged);
    ~SequencerPortAnnouncements() override;

    /** Whether a sequencer was found and its announcements are being heard. */
    bool isListening() const noexcept   { return sequencer != nullptr; }

private:
    void run() override;

    std::function<void()> onPortsChanged;

    // alsa-lib's handle (snd_seq_t), kept opaque here so that only the implementation sees ALSA.
    void* sequencer = nullptr;

    // Written by the destructor to wake the thread from poll().
    int wakeFd = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerPortAnnouncements)
};
