// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace TestSupport
{
    /** While it lives, everything written to the process's standard error (file descriptor 2,
        whichever thread writes it) goes to a temporary file that text() reads. On destruction the
        captured text is written on to the real standard error, so that the framework's assertion
        and leak lines still reach the test runner. Message thread (the test's main thread). */
    class StandardErrorCapture
    {
    public:
        StandardErrorCapture()
        {
            std::cerr.flush();
            std::fflush (stderr);
            saved = ::dup (2);
            const auto fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2 (fd, 2);
            ::close (fd);
        }

        ~StandardErrorCapture()
        {
            std::cerr.flush();
            std::fflush (stderr);
            ::dup2 (saved, 2);
            ::close (saved);

            const auto captured = text();
            std::cerr << captured << std::flush;
        }

        juce::String text() const
        {
            std::cerr.flush();
            std::fflush (stderr);
            return file.getFile().loadFileAsString();
        }

        /** The captured lines that contain `fragment`. */
        juce::StringArray linesContaining (const juce::String& fragment) const
        {
            juce::StringArray lines, result;
            lines.addLines (text());

            for (const auto& line : lines)
                if (line.contains (fragment))
                    result.add (line);

            return result;
        }

    private:
        juce::TemporaryFile file;
        int saved = -1;

        JUCE_DECLARE_NON_COPYABLE (StandardErrorCapture)
    };
}
