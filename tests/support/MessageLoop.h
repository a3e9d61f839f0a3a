// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace TestSupport
{
    /** Runs the message loop until the condition holds or the time-out passes; returns whether
        it holds. Generous time-outs keep a loaded machine from making tests flaky. */
    inline bool runLoopUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }
}
