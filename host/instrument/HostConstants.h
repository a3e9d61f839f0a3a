// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InstrumentCheckProtocol.h"

#include <juce_core/juce_core.h>

//==============================================================================
/** Fixed values of the host's instrument: where it lives, how it is created and tried. None of
    them can be changed from outside the program. */
namespace HostConstants
{
    /** Where the one instrument this host plays is installed. */
   #if JUCE_MAC
    inline constexpr const char* pluginPath = "/Library/Audio/Plug-Ins/VST/Fenlow.vst";
   #else
    inline constexpr const char* pluginPath = "~/.vst/Fenlow.so";
   #endif

    /** The rate and block size the instrument is created with; the player prepares it again
        for the open device before it plays. */
    inline constexpr double pluginCreationSampleRate = InstrumentCheckProtocol::creationSampleRate;
    inline constexpr int pluginCreationBlockSize = InstrumentCheckProtocol::creationBlockSize;

    inline constexpr int pluginLoadDelayMs = 1200;

    /** How long the instrument's trial run in a separate process may go without getting on
        (reading files, filling memory) before it counts as hung: far longer than any healthy
        instrument is idle at a stage, even one that waits for its sample disk to spin up. */
    inline constexpr int instrumentCheckTimeoutMs = 20000;

    /** How long the trial run may take in all while it keeps getting on: many times the half
        minute the largest sample-based instruments take to open (twice, as the framework opens
        them), so that only one that never ends is stopped by it. */
    inline constexpr int instrumentCheckCeilingMs = 600000;
}
