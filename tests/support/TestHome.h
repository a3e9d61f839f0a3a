// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/instrument/HostConstants.h"
#include "host/instrument/InstrumentVerdictFile.h"
#include "host/settings/HostSettings.h"

#include <juce_core/juce_core.h>

namespace TestSupport
{
    /** The test run's HOME (a temporary folder), and the host's files in it. */
    inline juce::File settingsFile()   { return HostSettings::getOptions().getDefaultFile(); }
    inline juce::File pluginFile()     { return juce::File (HostConstants::pluginPath); }
    inline juce::File builtPlugin (const juce::String& name) { return juce::File (FENLOW_PLUGIN_DIR).getChildFile (name); }

    /** Removes what an earlier test left: the settings file, the instrument and its probe, and
        the instrument's kept verdict, so that every test's instrument is tried afresh. */
    inline void resetHome()
    {
        settingsFile().getParentDirectory().deleteRecursively();
        pluginFile().getParentDirectory().deleteRecursively();
        InstrumentVerdictFile::defaultFolder().deleteRecursively();
    }

    inline void installPlugin (const juce::String& builtName)
    {
        pluginFile().getParentDirectory().createDirectory();
        builtPlugin (builtName).copyFileTo (pluginFile());
    }
}
