// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InstrumentCheckProtocol.h"

#include <juce_core/juce_core.h>

//==============================================================================
/** Fixed values of the host. None of them can be changed from outside the program. */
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

    inline constexpr int contentWidth = 1175;
    inline constexpr int contentHeight = 730;

    /** The smallest content that an instrument's editor shrinks the window to: the title bar
        above it keeps room for its controls and its close button. */
    inline constexpr int minimumContentWidth = 300;
    inline constexpr int minimumContentHeight = 100;

    inline constexpr int deviceSelectorWidth = 389;
    inline constexpr int deviceSelectorHeight = 438;

    inline constexpr int pluginLoadDelayMs = 1200;

    /** How long the instrument's trial run in a separate process may take before it counts as
        hung: far more than a healthy instrument needs, even one that loads large sample sets. */
    inline constexpr int instrumentCheckTimeoutMs = 20000;
}
