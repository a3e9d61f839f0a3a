// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentLoadGate.h"

// Runs the trial and turns its verdict into a decision to wait, load or refuse. The constructor
// first clears markers left behind, dropping the remembered pass if there were any, then starts a
// check unless that pass still matches both files. Each call to decide reads the verdict afresh,
// so the caller asks again after the callback. A passing trial is written to the verdict file, and
// a marker is held from the first decision to load until destruction.
InstrumentLoadGate::InstrumentLoadGate (const juce::File& checkProgram, const juce::File& instrumentToCheck, int timeout,
                                        const juce::File& folder)
    : checkProgramMissing (! checkProgram.existsAsFile()),
      instrument (instrumentToCheck),
      timeoutMs (timeout),
      verdictFolder (folder),
      verdictFile (folder.getChildFile (InstrumentVerdictFile::fileName)),
      instrumentIdentity (InstrumentVerdictFile::Identity::of (instrumentToCheck)),
      checkProgramIdentity (InstrumentVerdictFile::Identity::of (checkProgram))
{
    // A host that went down with the instrument in it may have gone down because of it.
    if (InstrumentInUseMarker::removeLeftBehind (verdictFolder))
        verdictFile.forget();

    const bool passedBefore = instrumentIdentity.has_value() && checkProgramIdentity.has_value()
                           && verdictFile.hasPassed (*instrumentIdentity, *checkProgramIdentity);

    if (! passedBefore)
        check = std::make_unique<InstrumentCheck> (checkProgram, instrumentToCheck, timeoutMs);
}

InstrumentLoadGate::~InstrumentLoadGate()
{
    // The check (if still running) ends first; the marker goes last, the instrument being gone.
    check.reset();
    inUse.reset();
}

InstrumentLoadGate::Decision InstrumentLoadGate::decide (std::function<void()> whenDecided)
{
    if (check != nullptr)
    {
        const auto verdict = check->getVerdict();
        waiting = ! verdict.has_value();

        if (waiting)
        {
            check->onVerdict (std::move (whenDecided));
            return Decision::wait;
        }

        if (verdict->forbidsLoading())
            return Decision::refuse;

        // Outcomes such as notChecked also get this far and load, but are not remembered, so the
        // next start tries the instrument again.
        if (verdict->outcome == InstrumentCheck::Verdict::Outcome::passed && instrumentIdentity && checkProgramIdentity)
            verdictFile.rememberPassed (*instrumentIdentity, *checkProgramIdentity);
    }

    // Made before the caller starts loading, so a crash during the load itself leaves the marker
    // behind. Asking again keeps the same marker.
    if (inUse == nullptr)
        inUse = std::make_unique<InstrumentInUseMarker> (verdictFolder);

    return Decision::load;
}

juce::String InstrumentLoadGate::getRefusal() const
{
    // Without a check the instrument had passed earlier, so there is no refusal to describe.
    const auto verdict = check != nullptr ? check->getVerdict() : std::nullopt;

    if (! verdict.has_value() || ! verdict->forbidsLoading())
        return {};

    return InstrumentCheck::describeFailure (*verdict, instrument.getFullPathName(), timeoutMs);
}
