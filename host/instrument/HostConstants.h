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

    /** The same wait in a host started again after a crash, where the musician waits to play on. */
    inline constexpr int pluginLoadDelayAfterCrashMs = 1;

    /** How long the instrument's trial run in a separate process may take before it counts as
        hung: far more than a healthy instrument needs, even one that loads large sample sets. */
    inline constexpr int instrumentCheckTimeoutMs = 20000;
}
