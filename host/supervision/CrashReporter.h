// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SupervisionProtocol.h"

#include <juce_events/juce_events.h>

class DeviceProgress;

//==============================================================================
/**
    Tells the supervisor how a life of the host ends when it ends by a crash signal (SIGSEGV,
    SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS): which signal, on which thread (the audio
    thread, the message thread or another), and whether the fault lies in the instrument's code.
    The handler sends one line to the supervisor and lets the signal take its default
    action, so the process still ends by that signal, with a core dump where the system keeps them.

    The handler runs on an alternate stack where the thread has one (the message thread's is set
    here; sanitizer builds give every thread one), and uses only async-signal-safe calls. It finds
    the instrument's code by address: the ranges the instrument's file is mapped at are read from
    /proc/self/maps when it has loaded (instrumentLoaded), not looked up in the handler. A fault
    (si_code > 0) is the instrument's when its instruction or its address lies there; a signal the
    process sent itself (abort(), raise()) when a return address into the instrument lies in the
    4 KiB of stack above the interrupted frame, as it does for an instrument's failed assertion.

    One per process, owned by the supervised life (SupervisedLife). The constructor, destructor,
    instrumentLoaded and instrumentReleased are for the message thread; reportHang for any thread.
*/
class CrashReporter final
{
public:
    /** Installs the handlers; they report to `reportDescriptor`. The thread calling this is the
        message thread in the reports. */
    explicit CrashReporter (int reportDescriptor);
    ~CrashReporter();

    /** The player's progress, which names the audio thread; it outlives the instrument's play. */
    void setAudioProgress (const DeviceProgress* progress);

    /** Records where `instrumentFile` is mapped, once the framework has loaded it. */
    void instrumentLoaded (const juce::File& instrumentFile);

    /** Before the instrument is unloaded: no address is the instrument's any more. */
    void instrumentReleased();

    /** The watchdog's report: `thread` is stuck. Writes the line and ends the process by SIGABRT. */
    [[noreturn]] static void reportHang (SupervisionProtocol::Thread thread);

    /** True while an address of the instrument's is recorded (tests). */
    bool knowsInstrument() const noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};
