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
        deviceLost ({});

    device = &startedDevice;
    xrunsAtStart = std::max (0, startedDevice.getXRunCount());
    startedAtSeconds = nowSeconds();
    blockSize = startedDevice.getCurrentBufferSizeSamples();
    lateInThisRun.store (0, std::memory_order_relaxed);
}

void DropoutCount::deviceStopped (const DeviceProgress::Verdict& verdict)
{
    endRun (Reading::stopped, verdict);
}

void DropoutCount::deviceLost (const DeviceProgress::Verdict& verdict)
{
    endRun (Reading::lost, verdict);
}

void DropoutCount::endRun (Reading reading, const DeviceProgress::Verdict& verdict)
{
    if (device == nullptr)
        return;

    earlierDropouts += dropoutsOfThisRun (reading, verdict);
    earlierSeconds += nowSeconds() - startedAtSeconds;
    device = nullptr;
    lateInThisRun.store (0, std::memory_order_relaxed);
}

std::uint64_t DropoutCount::dropoutsOfThisRun (Reading reading, const DeviceProgress::Verdict& verdict) const
{
    if (device == nullptr)
        return 0;

    // What the watch read while the device played; the device's own count at a stop, unless the
    // device stalled since; while it runs, what the watch confirmed so far. A device that keeps
    // no count answers -1.
    const auto confirmed = verdict.judged && (verdict.stalled || reading != Reading::stopped);
    const auto xruns = confirmed ? verdict.xrunsWhilePlaying
                     : reading == Reading::lost ? xrunsAtStart
                     : device->getXRunCount();
    const auto counted = (std::uint64_t) std::max (0, xruns - xrunsAtStart);
    return std::max (counted, lateInThisRun.load (std::memory_order_relaxed));
}

std::uint64_t DropoutCount::getNumDropouts (const DeviceProgress::Verdict& verdict) const
{
    return earlierDropouts + dropoutsOfThisRun (Reading::running, verdict);
}

double DropoutCount::getSecondsPlayed() const
{
    return earlierSeconds + (device != nullptr ? nowSeconds() - startedAtSeconds : 0.0);
}

juce::String DropoutCount::describeAtEnd (const DeviceProgress::Verdict& verdict) const
{
    const auto dropouts = earlierDropouts + dropoutsOfThisRun (Reading::lost, verdict);

    if (dropouts == 0)
        return {};

    return juce::String ((juce::int64) dropouts) + (dropouts == 1 ? " dropout in " : " dropouts in ")
           + juce::String (getSecondsPlayed() / 60.0, 1) + " minutes at " + juce::String (blockSize) + " frames";
}
