// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/**
    Turns a termination request from the system (SIGTERM, as sent at logout or by a service
    manager, and SIGHUP) into the application's normal quit, so that the device setup is saved as
    on any other quit.

    A signal handler may only touch lock-free state: it sets a flag, and this timer, on the
    message thread, passes the request on. Owned by the application; one at a time.
*/
class TerminationRequest final : private juce::Timer
{
public:
    TerminationRequest();
    ~TerminationRequest() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TerminationRequest)
};
