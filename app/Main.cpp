// SPDX-License-Identifier: GPL-3.0-or-later
#include "DorvelHostApplication.h"
#include "TerminationRequest.h"

// What the framework's START_JUCE_APPLICATION does, written out: the framework creates the
// application through this factory and runs it. Arguments are not used.
static juce::JUCEApplicationBase* createFenlowHostApplication()
{
    return new DorvelHostApplication();
}

int main (int argc, char* argv[])
{
    // Before the first thread starts, so that every thread inherits it (see TerminationRequest).
    TerminationRequest::blockOnEveryThread();

    juce::JUCEApplicationBase::createInstance = &createFenlowHostApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
