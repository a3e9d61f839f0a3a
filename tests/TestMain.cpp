// SPDX-License-Identifier: GPL-3.0-or-later
//
// One message thread per test binary: the main thread, with the framework's GUI set up once.
// HOME points at a fresh temporary folder for the whole run, so that the host's settings file
// and the instrument's fixed path never touch the user's own.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    char homeTemplate[] = "/tmp/fenlow-tests-home-XXXXXX";
    const auto* home = mkdtemp (homeTemplate);

    if (home == nullptr)
        return 1;

    setenv ("HOME", home, 1);

    // The framework sets up Xlib for threads and installs its X error handlers only in a
    // standalone application, which it recognises by an application factory being set. The host
    // runs that way, so the tests do too; the factory itself is never called here.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
