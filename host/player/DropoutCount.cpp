// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropoutCount.h"

#include <algorithm>

namespace
{
    double nowSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
}

void DropoutCount::deviceStarted (juce::AudioIODevice& startedDevice)
{
    // A device still held here went away without a stop.
    if (device != nullptr)
        deviceLost();

    device = &startedDevice;
    xrunsAtStart = std::max (0, startedDevice.getXRunCount());
    startedAtSeconds = nowSeconds();
    blockSize = startedDevice.getCurrentBufferSizeSamples();
    lateInThisRun.store (0, std::memory_order_relaxed);
}

void DropoutCount::deviceStopped()
{
    endRun (true);
}

void DropoutCount::deviceLost()
{
    endRun (false);
}

void DropoutCount::endRun (bool deviceIsAlive)
{
    if (device == nullptr)
        return;

    earlierDropouts += dropoutsOfThisRun (deviceIsAlive);
    earlierSeconds += nowSeconds() - startedAtSeconds;
    device = nullptr;
    lateInThisRun.store (0, std::memory_order_relaxed);
}

std::uint64_t DropoutCount::dropoutsOfThisRun (bool deviceIsAlive) const
{
    if (device == nullptr)
        return 0;

    // A device that keeps no count answers -1.
    const auto xruns = deviceIsAlive ? (std::uint64_t) std::max (0, device->getXRunCount() - xrunsAtStart) : 0;
    return std::max (xruns, lateInThisRun.load (std::memory_order_relaxed));
}

std::uint64_t DropoutCount::getNumDropouts() const
{
    return earlierDropouts + dropoutsOfThisRun (true);
}

double DropoutCount::getSecondsPlayed() const
{
    return earlierSeconds + (device != nullptr ? nowSeconds() - startedAtSeconds : 0.0);
}

juce::String DropoutCount::describeAtEnd() const
{
    const auto dropouts = earlierDropouts + dropoutsOfThisRun (false);

    if (dropouts == 0)
        return {};

    return juce::String ((juce::int64) dropouts) + (dropouts == 1 ? " dropout in " : " dropouts in ")
           + juce::String (getSecondsPlayed() / 60.0, 1) + " minutes at " + juce::String (blockSize) + " frames";
}
