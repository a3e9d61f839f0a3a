// SPDX-License-Identifier: GPL-3.0-or-later
//
// One message thread per test binary: the main thread, with the framework's GUI set up once.
// HOME (and the folders desktop libraries derive from it) points at a fresh temporary folder for
// the whole run, so that the host's settings file and the instrument's fixed path never touch the
// user's own. tests/with-devices.sh pins the display, ALSA and JACK.

#include "support/ModalDialogWatchdog.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <utility>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    char homeTemplate[] = "/tmp/fenlow-tests-home-XXXXXX";
    const auto* home = mkdtemp (homeTemplate);

    if (home == nullptr)
        return 1;

    setenv ("HOME", home, 1);

    const std::pair<const char*, const char*> desktopFolders[] { { "XDG_CONFIG_HOME", "/.config" },
                                                                 { "XDG_DATA_HOME", "/.local/share" },
                                                                 { "XDG_CACHE_HOME", "/.cache" } };

    for (const auto& [variable, folder] : desktopFolders)
        setenv (variable, (std::string (home) + folder).c_str(), 1);

    // The framework sets up Xlib for threads and installs its X error handlers only in a
    // standalone application, which it recognises by an application factory being set. The host
    // runs that way, so the tests do too; the factory itself is never called here.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;

        // A dialog no test expected fails the test that met it, in seconds rather than at the
        // runner's time-out.
        TestSupport::ModalDialogWatchdog watchdog (5000, [] (const juce::String& title, int upForMs)
        {
            ADD_FAILURE() << "The dialog \"" << title << "\" was up for " << juce::String (upForMs / 1000.0, 1)
                          << " s and no test closed it; it was dismissed.";
        });

        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
