// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/instrument/HostConstants.h"
#include "support/MessageLoop.h"
#include "support/Probe.h"
#include "support/TestHome.h"
#include "ui/HostMainWindow.h"
#include "ui/MainContentComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace TestSupport
{
    struct AlertSeen
    {
        juce::String title, message;
    };

    /** The framework's alert that is up at the moment, if any; it is dismissed once read. */
    inline std::optional<AlertSeen> dismissAlert()
    {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            {
                // The framework keeps the message only in the alert's accessible description,
                // "<title>. <message>", which it sets when the message is not empty.
                AlertSeen seen { alert->getName(), alert->getDescription().fromFirstOccurrenceOf (alert->getName() + ". ", false, false) };
                alert->exitModalState (0);
                return seen;
            }
        }

        return std::nullopt;
    }

    /** A real main window in the test's HOME, with the stand-in's probe written to a file of this
        test binary's own. Whatever alerts are left are dismissed when the test ends. */
    class HostWithInstrument : public testing::Test
    {
    protected:
        void SetUp() override
        {
            resetHome();
            probe.getFile().deleteFile();
            trialRunProbe.getFile().deleteFile();
            setenv ("FENLOW_STANDIN_PROBE", probe.getFile().getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            window.reset();
            runLoopUntil ([] { return ! dismissAlert().has_value(); });
            unsetenv ("FENLOW_STANDIN_PROBE");
            probe.getFile().deleteFile();
            trialRunProbe.getFile().deleteFile();
        }

        /** Starts the host. Its window loads the instrument a while after it shows, so that the
            window is up first; tests wait for the load itself (waitForLoad), so they shorten
            that pause to a moment. The instrument's trial run gets instrumentCheckTimeoutMs. */
        void startHost()
        {
            window = std::make_unique<HostMainWindow> (instrumentCheckTimeoutMs);

            if (window->isTimerRunning())
                window->startTimer (loadDelayMs);
        }

        static constexpr int loadDelayMs = 50;

        /** The time the instrument's trial run gets before it counts as hung: the product's, unless
            a test that waits for a hang shortens it before startHost. */
        int instrumentCheckTimeoutMs = HostConstants::instrumentCheckTimeoutMs;

        /** Starts the host with the given built plug-in at the fixed path and waits for the load. */
        void startHostWith (const juce::String& plugin)
        {
            resetHome();
            probe.getFile().deleteFile();
            installPlugin (plugin);
            startHost();
            ASSERT_TRUE (waitForLoad());
        }

        /** Waits until the load is over: the window's timer has fired and the instrument's trial
            run, which the load waits for, has ended. */
        bool waitForLoad (int timeoutMs = 20000)
        {
            return runLoopUntil ([this] { return ! window->isTimerRunning() && ! content().isWaitingForInstrumentCheck(); },
                                 timeoutMs);
        }

        MainContentComponent& content() { return window->getContent(); }

        /** A message from a MIDI device, stamped now as a device input stamps it. */
        void play (juce::MidiMessage m)
        {
            m.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
            content().player.handleIncomingMidiMessage (nullptr, m);
        }

        Probe probe { juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("fenlow-probe-" + juce::String (getpid()) + ".log") };

        // What the instrument saw in its trial run, which the stand-in writes beside the probe.
        Probe trialRunProbe { juce::File (probe.getFile().getFullPathName() + ".check") };
        std::unique_ptr<HostMainWindow> window;
    };
}
