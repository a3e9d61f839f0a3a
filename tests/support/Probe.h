// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace TestSupport
{
    /** The stand-in instrument's probe file: one line per event that the instrument saw. */
    class Probe
    {
    public:
        explicit Probe (juce::File fileToUse) : file (std::move (fileToUse)) {}

        const juce::File& getFile() const { return file; }

        juce::StringArray lines() const
        {
            juce::StringArray result;
            result.addLines (file.loadFileAsString());
            result.removeEmptyStrings();
            return result;
        }

        /** Lines that start with the given words, e.g. "midi" or "prepare". */
        juce::StringArray linesStartingWith (const juce::String& start) const
        {
            juce::StringArray result;

            for (const auto& line : lines())
                if (line.startsWith (start))
                    result.add (line);

            return result;
        }

        bool contains (const juce::String& line) const { return lines().contains (line); }

    private:
        juce::File file;
    };
}
