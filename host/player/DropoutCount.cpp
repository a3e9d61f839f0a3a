// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropoutCount.h"

#include <algorithm>

namespace
{
    // Only differences between two readings are used, to measure how long a device ran.
    double nowSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
}

void DropoutCount::deviceStarted (juce::AudioIODevice& startedDevice)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A device still held here went away without a stop.
    if (device != nullptr)
        deviceLost ({});

    // Set after deviceLost(), which ends the old run through this pointer and sets it to null.
    device = &startedDevice;
    // The device's count may not begin at zero, so each run is measured from here: a start at 5
    // and a later reading of 8 make 3. A device without a count answers -1, held as 0.
    xrunsAtStart = std::max (0, startedDevice.getXRunCount());
    startedAtSeconds = nowSeconds();
    blockSize = startedDevice.getCurrentBufferSizeSamples();
    lateInThisRun.store (0, std::memory_order_relaxed);
}

void DropoutCount::deviceStopped (const DeviceProgress::Verdict& verdict)
{
    JUCE_ASSERT_MESSAGE_THREAD
    endRun (xrunsWhilePlaying (device != nullptr ? std::optional<int> (device->getXRunCount()) : std::nullopt,
                               verdict, false));
}

void DropoutCount::deviceStoppedWith (int deviceXRunCount, const DeviceProgress::Verdict& verdict)
{
    JUCE_ASSERT_MESSAGE_THREAD
    endRun (xrunsWhilePlaying (deviceXRunCount, verdict, false));
}

void DropoutCount::deviceLost (const DeviceProgress::Verdict& verdict)
{
    JUCE_ASSERT_MESSAGE_THREAD
    endRun (xrunsWhilePlaying (std::nullopt, verdict, true));
}

// Picks which reading of the device's count stands for the run. If a stalled device reads 4000
// when it stops but the watch last read 3 while it played, the result is 3. An empty result means
// that no reading can be had, which leaves the run to its late callbacks.
std::optional<int> DropoutCount::xrunsWhilePlaying (std::optional<int> deviceReading,
                                                    const DeviceProgress::Verdict& verdict, bool judgedSoFar)
{
    // Once the watch found the device stalled, what it read when the device last played; while
    // the device runs (or once it is gone), what the watch confirmed so far; else the device's own.
    if (verdict.stalled || (judgedSoFar && verdict.judged))
        return verdict.xrunsWhilePlaying;

    return deviceReading;
}

// Moves the current run into the totals. Its dropouts and length must be taken before the pointer
// and the late count are cleared, since both depend on them. A second call for the same run finds
// no device and adds nothing, so a stop followed by a loss counts once.
void DropoutCount::endRun (std::optional<int> deviceXRuns)
{
    if (device == nullptr)
        return;

    earlierDropouts += dropoutsOfThisRun (deviceXRuns);
    earlierSeconds += nowSeconds() - startedAtSeconds;
    device = nullptr;
    lateInThisRun.store (0, std::memory_order_relaxed);
}

std::uint64_t DropoutCount::dropoutsOfThisRun (std::optional<int> deviceXRuns) const
{
    // An ended run is already in earlierDropouts.
    if (device == nullptr)
        return 0;

    // A device that keeps no count answers -1.
    const auto xruns = deviceXRuns.has_value() ? (std::uint64_t) std::max (0, *deviceXRuns - xrunsAtStart) : 0;
    return std::max (xruns, lateInThisRun.load (std::memory_order_relaxed));
}

std::uint64_t DropoutCount::getNumDropouts (const DeviceProgress::Verdict& verdict) const
{
    return earlierDropouts + dropoutsOfThisRun (xrunsWhilePlaying (device != nullptr ? std::optional<int> (device->getXRunCount())
                                                                                     : std::nullopt,
                                                                  verdict, true));
}

double DropoutCount::getSecondsPlayed() const
{
    return earlierSeconds + (device != nullptr ? nowSeconds() - startedAtSeconds : 0.0);
}

juce::String DropoutCount::describeAtEnd (const DeviceProgress::Verdict& verdict) const
{
    // No reading is passed, so the device pointer is never followed here; getSecondsPlayed() only
    // compares it with null.
    const auto dropouts = earlierDropouts + dropoutsOfThisRun (xrunsWhilePlaying (std::nullopt, verdict, true));

    if (dropouts == 0)
        return {};

    // One dropout in 90 seconds at a block size of 512 gives "1 dropout in 1.5 minutes at 512
    // frames".
    return juce::String ((juce::int64) dropouts) + (dropouts == 1 ? " dropout in " : " dropouts in ")
           + juce::String (getSecondsPlayed() / 60.0, 1) + " minutes at " + juce::String (blockSize) + " frames";
}
