// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentLoadGate.h"

InstrumentLoadGate::InstrumentLoadGate (const juce::File& checkProgram, const juce::File& instrumentToCheck, int timeout)
    : checkProgramMissing (! checkProgram.existsAsFile()),
      instrument (instrumentToCheck),
      timeoutMs (timeout),
      check (checkProgram, instrumentToCheck, timeout)
{
}

InstrumentLoadGate::Decision InstrumentLoadGate::decide (std::function<void()> whenDecided)
{
    const auto verdict = check.getVerdict();
    waiting = ! verdict.has_value();

    if (waiting)
    {
        check.onVerdict (std::move (whenDecided));
        return Decision::wait;
    }

    return verdict->forbidsLoading() ? Decision::refuse : Decision::load;
}

juce::String InstrumentLoadGate::getRefusal() const
{
    const auto verdict = check.getVerdict();

    if (! verdict.has_value() || ! verdict->forbidsLoading())
        return {};

    return InstrumentCheck::describeFailure (*verdict, instrument.getFullPathName(), timeoutMs);
}
