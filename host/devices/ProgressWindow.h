// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/player/DeviceProgress.h"

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    Where a watch's window over the player's progress began: for which start of the device, when,
    the player's counts then, and the device's own count of under-runs. The stall watch and the
    overload watch judge the device by what changed since. Message thread.
*/
struct ProgressWindow final
{
    /** The window begins now, with the device's count of under-runs as it reads now. */
    void begin (const DeviceProgress::Counts& now, int xrunsNow, double nowMs) noexcept
    {
        startSeen = now.startsAndStops;
        startMs = nowMs;
        counts = now;
        xruns = xrunsNow;
    }

    /** A device has started or stopped since the window began. */
    bool isOfAnotherStart (const DeviceProgress::Counts& now) const noexcept   { return now.startsAndStops != startSeen; }

    /** The device's own count of under-runs; a device that keeps none (or none at all) gives 0. */
    static int xrunsOf (juce::AudioIODevice* device)
    {
        return device != nullptr ? juce::jmax (0, device->getXRunCount()) : 0;
    }

    int startSeen = -1;
    double startMs = 0.0;
    DeviceProgress::Counts counts;
    int xruns = 0;
};
