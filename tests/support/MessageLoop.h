// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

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

    /** Runs the message loop until every message posted before the call has been handled: a
        sentinel message is posted behind them and waited for. With several rounds, what those
        messages post in turn is handled too (the framework's asynchronous listeners, updaters
        and button clicks are all messages of this queue). Returns whether the last sentinel
        arrived in time. */
    inline bool runPostedMessages (int rounds = 2, int timeoutMs = 20000)
    {
        for (int i = 0; i < rounds; ++i)
        {
            auto delivered = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([delivered] { *delivered = true; });

            if (! runLoopUntil ([delivered] { return *delivered; }, timeoutMs))
                return false;
        }

        return true;
    }
}
