// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace TestSupport
{
    /** The names the kernel keeps for this process's threads (/proc/self/task/N/comm), as
        diagnostics (top, ps, gdb, a crash report) show them. The kernel keeps 15 characters;
        a longer name given through the framework is refused whole, and the thread keeps the
        process's name. */
    inline juce::StringArray kernelThreadNames()
    {
        juce::StringArray names;

        for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                                juce::File::findDirectories))
            names.add (task.getFile().getChildFile ("comm").loadFileAsString().trimEnd());

        return names;
    }

    /** The kernel's name of the calling thread. */
    inline juce::String kernelNameOfThisThread()
    {
        return juce::File ("/proc/thread-self/comm").loadFileAsString().trimEnd();
    }
}
