// SPDX-License-Identifier: GPL-3.0-or-later
#include "DorvelHostApplication.h"
#include "TerminationRequest.h"
#include "host/devices/AbandonedAudioDevices.h"

#include <cstdio>
#include <cstdlib>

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
    const auto result = juce::JUCEApplicationBase::main (argc, (const char**) argv);

    // A device left behind still has its thread inside the driver: the static objects it may use
    // (the framework's, the driver's) are not torn down under it. Everything of the host's own
    // has gone, the settings are saved; what is written is flushed.
    if (AbandonedAudioDevices::count() > 0)
    {
        std::fflush (nullptr);
        std::_Exit (result);
    }

    return result;
}
