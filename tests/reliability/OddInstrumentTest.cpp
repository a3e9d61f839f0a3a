// SPDX-License-Identifier: GPL-3.0-or-later
//
// Instruments that load but are shaped oddly: no outputs, one, more than the device has, an
// editor that reports no size. The host must play them or say why not, and quit cleanly.

#include "host/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/Probe.h"
#include "support/TestHome.h"
#include "ui/HostMainWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    /** The titles of the framework's alerts that are up now; they are dismissed once read. */
    juce::StringArray dismissAlerts()
    {
        juce::StringArray titles;

        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            {
                titles.add (alert->getName());
                alert->exitModalState (0);
            }
        }

        return titles;
    }

    class OddInstrument : public testing::Test
    {
    protected:
        void SetUp() override
        {
            TestSupport::resetHome();
            probe.getFile().deleteFile();
            setenv ("FENLOW_STANDIN_PROBE", probe.getFile().getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            window.reset();
            TestSupport::runLoopUntil ([] { return dismissAlerts().isEmpty(); });
            unsetenv ("FENLOW_STANDIN_PROBE");
            probe.getFile().deleteFile();
        }

        void startHostWith (const juce::String& plugin)
        {
            TestSupport::resetHome();
            probe.getFile().deleteFile();
            TestSupport::installPlugin (plugin);
            window = std::make_unique<HostMainWindow>();
            ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return ! window->isTimerRunning(); }));
        }

        MainContentComponent& content() { return window->getContent(); }

        void play (const juce::MidiMessage& m)
        {
            auto stamped = m;
            stamped.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
            content().player.handleIncomingMidiMessage (nullptr, stamped);
        }

        TestSupport::Probe probe { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("fenlow-odd-probe-" + juce::String (getpid()) + ".log") };
        std::unique_ptr<HostMainWindow> window;
    };
}

TEST_F (OddInstrument, instrumentsWithZeroOneOrEightOutputsArePreparedPlayedAndReleasedOnQuit)
{
    const char* plugins[] = { "FenlowStandInOutputs0.so", "FenlowStandInOutputs1.so", "FenlowStandInOutputs8.so" };

    for (const auto* plugin : plugins)
    {
        SCOPED_TRACE (plugin);
        startHostWith (plugin);

        // Either it plays or the user is told; these load, so it must play.
        ASSERT_NE (content().pluginInstance, nullptr) << dismissAlerts().joinIntoString (", ");
        EXPECT_TRUE (dismissAlerts().isEmpty());
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("prepare rate=48000").size() > 0; }))
            << probe.getFile().loadFileAsString();

        play (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        play (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("midi ").size() == 2; }))
            << probe.getFile().loadFileAsString();
        EXPECT_TRUE (probe.linesStartingWith ("oversize").isEmpty());

        window.reset();
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains ("close"); })) << probe.getFile().loadFileAsString();
    }
}

TEST_F (OddInstrument, anEditorThatReportsNoSizeLeavesTheWindowUsableAndTheInstrumentPlaying)
{
    startHostWith ("FenlowStandInZeroEditor.so");
    ASSERT_NE (content().pluginInstance, nullptr);

    // The framework gives an editor that reports no size a small size of its own; the window
    // follows it like any editor's and stays a window that can be seen, used and closed.
    ASSERT_NE (content().pluginEditor, nullptr);
    EXPECT_FALSE (content().pluginEditor->getBounds().isEmpty());
    EXPECT_EQ (content().getLocalBounds(), content().pluginEditor->getBounds());
    EXPECT_EQ (window->getWidth(), content().getWidth() + 2);
    EXPECT_EQ (window->getHeight(), content().getHeight() + 28);

    play (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("midi ").size() == 1; }))
        << probe.getFile().loadFileAsString();

    window.reset();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains ("close"); }));
}
