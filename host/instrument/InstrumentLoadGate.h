// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InstrumentCheck.h"
#include "InstrumentInUseMarker.h"
#include "InstrumentVerdictFile.h"

#include <functional>
#include <optional>

//==============================================================================
/**
    Lets the instrument into the host's process only once its trial run in a separate process has
    had its say. The trial starts when this object is made, so that it runs while the main window
    waits to load the instrument.

    An instrument that passed its trial and has not changed since (InstrumentVerdictFile) is let
    in at once, untried, unless a host ended abnormally while it had the instrument loaded
    (InstrumentInUseMarker): then it is tried again. From the decision to load until this object
    goes, the instrument counts as in use, so whoever owns the gate keeps it until the instrument
    has been deleted.

    Message thread only; the trial's own thread is InstrumentCheck's.
*/
class InstrumentLoadGate final
{
public:
    /** The verdict and the in-use markers are kept in `verdictFolder`. */
    InstrumentLoadGate (const juce::File& checkProgram, const juce::File& instrument, int timeoutMs,
                        const juce::File& verdictFolder = InstrumentVerdictFile::defaultFolder());
    ~InstrumentLoadGate();

    enum class Decision
    {
        wait,   // the trial still runs; the callback given to decide comes when it has ended
        load,   // the trial passed (now or before), found no instrument, or could not run: load as ever
        refuse  // the instrument crashed or hung in the trial, and would take the host with it
    };

    /** Asks whether the instrument may be loaded now. While the trial runs, `whenDecided` is
        called on the message thread once it has ended (later, never from inside this call),
        without holding up the message thread meanwhile. */
    Decision decide (std::function<void()> whenDecided);

    /** True from a `wait` until the trial has ended and decide is asked again. */
    bool isWaiting() const noexcept        { return waiting; }

    /** What the user is told when decide said `refuse`; empty otherwise. */
    juce::String getRefusal() const;

    /** True when the installation has no check program, so that the instrument is loaded
        without being tried first. */
    bool isCheckProgramMissing() const noexcept     { return checkProgramMissing; }

private:
    const bool checkProgramMissing;
    const juce::File instrument;
    const int timeoutMs;
    const juce::File verdictFolder;
    InstrumentVerdictFile verdictFile;

    // Taken before the trial, so that a file changed while it ran is tried again next time.
    const std::optional<InstrumentVerdictFile::Identity> instrumentIdentity, checkProgramIdentity;

    // Null when an earlier verdict holds and the instrument is not tried.
    std::unique_ptr<InstrumentCheck> check;
    std::unique_ptr<InstrumentInUseMarker> inUse;
    bool waiting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentLoadGate)
};
