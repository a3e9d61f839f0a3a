// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CrashReporter.h"
#include "HangWatchdog.h"
#include "SupervisionProtocol.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DeviceProgress;

//==============================================================================
/**
    This process as one life of the host under its supervisor (app/HostSupervisor): what the
    supervisor handed over (how the previous life ended, where the window was, the tempo), and the
    reports back that let the next life start where this one stopped: the window's place and the
    tempo as they change, a crash by the crash handler, a hang by the watchdog.

    Unsupervised (no report descriptor: tests, or a system where the supervisor could not start
    the host), it reports nothing and installs no handler.

    Owned by the application, outliving the main window. Message thread only.
*/
class SupervisedLife final
{
public:
    explicit SupervisedLife (const SupervisionProtocol::LifeHandOver& handOver);
    ~SupervisedLife();

    const SupervisionProtocol::LifeHandOver& getHandOver() const noexcept    { return handOver; }

    /** False when this life came back after a second crash soon after a restart. */
    bool mayLoadInstrument() const noexcept;

    /** True when the previous life crashed and this one plays on in its place. */
    bool isRestart() const noexcept;

    /** The strip's one line after a restart ("The instrument crashed while playing (SIGSEGV) and
        was started again."); empty for a first start. */
    juce::String describeRestart() const;

    /** The "Couldn't create plugin" text when mayLoadInstrument() is false. */
    juce::String describeRefusal (const juce::String& instrumentPath) const;

    void windowMoved (juce::Point<int> topLeft);

    /** The user quits: a crash from here on (an instrument that crashes as it closes) ends the
        host for good instead of starting it again. */
    void quitting();
    void tempoChanged (double bpm);

    /** From when the instrument plays to when it is let go of: its code is known to the crash
        handler, and the watchdog watches its blocks and the message thread. instrumentGoes comes
        before `progress` goes. */
    void instrumentPlays (const DeviceProgress& progress, const juce::File& instrumentFile);
    void instrumentGoes();

private:
    void sendLine (const juce::String& line) const;

    const SupervisionProtocol::LifeHandOver handOver;
    std::unique_ptr<CrashReporter> crashReporter;
    std::unique_ptr<HangWatchdog> watchdog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupervisedLife)
};
