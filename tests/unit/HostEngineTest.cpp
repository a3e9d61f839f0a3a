// SPDX-License-Identifier: GPL-3.0-or-later
//
// The engine alone, with no window and no X display (the suites run with a DISPLAY that names
// none, so that anything reaching for one fails rather than finding some other display): start-up
// on the saved device or none, the instrument let in after its trial run, played from MIDI and the
// on-screen keyboard's state, a JACK server that dies and comes back, and the teardown at quit.
#include "host/engine/HostEngine.h"
#include "host/settings/HostSettings.h"
#include "support/MessageLoop.h"
#include "support/Probe.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

// After the test framework, which has a type of the name Xlib takes for a macro.
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    juce::String storedAudioSetup()
    {
        const auto settings = HostSettings::open();

        if (! settings->containsKey (HostSettings::audioSetupKey))
            return "<no audioSetup>";

        const auto xml = settings->getXmlValue (HostSettings::audioSetupKey);
        return xml != nullptr ? xml->getStringAttribute ("deviceType") + "/" + xml->getStringAttribute ("audioOutputDeviceName")
                              : settings->getValue (HostSettings::audioSetupKey);
    }

    void saveSetup (const char* deviceSetup)
    {
        const auto setup = juce::parseXML (deviceSetup);
        const auto settings = HostSettings::open();
        settings->setValue (HostSettings::audioSetupKey, setup.get());
        ASSERT_TRUE (settings->saveIfNeeded());
    }

    constexpr auto jackSystem = R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>)";

    // The probe's lines after the last one that starts with `marker`, or all of them.
    juce::StringArray linesAfterLast (const juce::StringArray& lines, const juce::String& marker)
    {
        juce::StringArray after;

        for (const auto& line : lines)
        {
            if (line.startsWith (marker))
                after.clear();
            else
                after.add (line);
        }

        return after;
    }

    bool midiSeen (const TestSupport::Probe& probe, const juce::String& text)
    {
        return probe.linesStartingWith ("midi ").joinIntoString ("\n").contains (text);
    }
}

//==============================================================================
class HostEngineFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            XCloseDisplay (display);
            FAIL() << "the engine's suites run without an X display";
        }

        TestSupport::resetHome();
        probe.getFile().deleteFile();
        setenv ("FENLOW_STANDIN_PROBE", probe.getFile().getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        unsetenv ("FENLOW_STANDIN_PROBE");
        probe.getFile().deleteFile();
        juce::File (probe.getFile().getFullPathName() + ".check").deleteFile();
    }

    /** Waits for the instrument's trial run, as the window's content does, and loads it if the
        gate lets it in. */
    static bool loadAfterTrialRun (HostEngine& engine, juce::String& errorText)
    {
        auto decided = false;

        if (engine.getLoadGate().decide ([&decided] { decided = true; }) == InstrumentLoadGate::Decision::wait)
            if (! TestSupport::runLoopUntil ([&decided] { return decided; }))
                return false;

        return engine.getLoadGate().decide ({}) == InstrumentLoadGate::Decision::load
            && engine.loadInstrument (errorText, HostEngine::Editor::none);
    }

    static bool playerIsOnTheDevice (HostEngine& engine)
    {
        return engine.getPlayer().getDeviceProgress().read().running;
    }

    /** A note from a MIDI device, stamped as a device input stamps it. */
    static void play (HostEngine& engine, const juce::MidiMessage& message)
    {
        auto m = message;
        m.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        engine.getPlayer().handleIncomingMidiMessage (nullptr, m);
    }

    TestSupport::Probe probe { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("fenlow-engine-probe-" + juce::String (getpid()) + ".log") };
};

//==============================================================================
class HostEngineOnJack : public HostEngineFixture {};

TEST_F (HostEngineOnJack, startsOnTheSavedDevicePlaysTheInstrumentAndLetsItGoOnlyOnceTheDeviceIsOff)
{
    // Both ways of quitting: the release while the message loop still runs, and the destructor
    // alone (a quit from a signal or a modal loop).
    for (const auto releaseFirst : { true, false })
    {
        SCOPED_TRACE (releaseFirst ? "released, then deleted" : "deleted");
        TestSupport::resetHome();
        probe.getFile().deleteFile();
        TestSupport::installPlugin ("FenlowStandIn.so");
        saveSetup (jackSystem);

        {
            HostEngine engine;
            auto& devices = engine.getDeviceManager();

            EXPECT_TRUE (engine.openedDeviceAtStart());
            ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
            EXPECT_EQ (devices.getCurrentAudioDevice()->getTypeName(), "JACK");

            // Without an instrument the player is already on the device, playing silence.
            EXPECT_TRUE (playerIsOnTheDevice (engine));
            EXPECT_EQ (engine.getInstrument(), nullptr);

            juce::String errorText;
            ASSERT_TRUE (loadAfterTrialRun (engine, errorText)) << errorText;
            ASSERT_NE (engine.getInstrument(), nullptr);
            EXPECT_EQ (engine.getEditor(), nullptr) << "not asked for here";
            EXPECT_EQ (engine.getPlayer().getCurrentProcessor(), engine.getInstrument());

            // Prepared at the device's values, not the creation ones.
            EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains ("prepare rate=48000 block=512"); }))
                << probe.getFile().loadFileAsString();

            // Notes from a MIDI device and from the on-screen keyboard's state reach it.
            play (engine, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
            engine.getPlayer().keyboardState.noteOn (2, 62, 0.5f);
            EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return midiSeen (probe, "status=0x90 data1=60")
                                                              && midiSeen (probe, "status=0x91 data1=62"); }))
                << probe.getFile().loadFileAsString();

            if (releaseFirst)
            {
                engine.releaseInstrument();
                EXPECT_EQ (engine.getInstrument(), nullptr);
                EXPECT_EQ (engine.getEditor(), nullptr);
                EXPECT_EQ (probe.lines()[probe.lines().size() - 1], "close");
                EXPECT_FALSE (playerIsOnTheDevice (engine));
            }
        }

        // The device stopped (the instrument suspended) before the instrument closed, last.
        const auto lines = linesAfterLast (probe.lines(), "midi ");
        ASSERT_FALSE (lines.isEmpty());
        EXPECT_EQ (lines[lines.size() - 1], "close") << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].startsWith ("suspend")) << lines.joinIntoString ("\n");
        EXPECT_EQ (probe.lines().joinIntoString ("\n").indexOf ("editor open"), -1);

        EXPECT_EQ (storedAudioSetup(), "JACK/system");
    }
}

TEST_F (HostEngineOnJack, anInstrumentThatIsMissingIsNotLoadedAndThePlayerStaysOffTheDevice)
{
    {
        HostEngine engine;
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return playerIsOnTheDevice (engine); }));

        juce::String errorText;
        EXPECT_FALSE (loadAfterTrialRun (engine, errorText));
        EXPECT_TRUE (errorText.isNotEmpty());
        EXPECT_EQ (engine.getInstrument(), nullptr);
        EXPECT_EQ (engine.getEditor(), nullptr);

        // The device still runs, without the player.
        ASSERT_NE (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
        EXPECT_TRUE (engine.getDeviceManager().getCurrentAudioDevice()->isPlaying());
        EXPECT_FALSE (playerIsOnTheDevice (engine));
    }

    // Nothing was chosen on this first start, so the key holds an empty value.
    EXPECT_EQ (storedAudioSetup(), "");
}

//==============================================================================
class HostEngineWithoutDevice : public HostEngineFixture {};

TEST_F (HostEngineWithoutDevice, startsWithNoDeviceLoadsTheInstrumentAndLetsItGoAtQuit)
{
    TestSupport::installPlugin ("FenlowStandIn.so");

    {
        HostEngine engine;
        EXPECT_FALSE (engine.openedDeviceAtStart());
        EXPECT_EQ (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);

        juce::String errorText;
        ASSERT_TRUE (loadAfterTrialRun (engine, errorText)) << errorText;
        EXPECT_NE (engine.getInstrument(), nullptr);
        EXPECT_EQ (probe.linesStartingWith ("prepare").size(), 0) << "unprepared until a device starts";
    }

    EXPECT_EQ (probe.lines()[probe.lines().size() - 1], "close") << probe.getFile().loadFileAsString();
    EXPECT_EQ (storedAudioSetup(), "");
}

//==============================================================================
// A JACK server of the test's own, which it stops and starts again. A server that stops always
// reports an error to its clients, which the framework asserts on (allowed for this suite alone).
class HostEngineReconnection : public HostEngineFixture
{
protected:
    void SetUp() override
    {
        HostEngineFixture::SetUp();
        setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
        ASSERT_TRUE (startServer());
    }

    void TearDown() override
    {
        stopServer();
        HostEngineFixture::TearDown();
    }

    bool startServer()
    {
        const char* arguments[] { "jackd", "--no-realtime", "-n", serverName.toRawUTF8(), "-d", "dummy",
                                  "-r", "48000", "-p", "256", nullptr };

        if (posix_spawnp (&serverPid, "jackd", nullptr, nullptr, const_cast<char**> (arguments), environ) != 0)
            return false;

        // Up once a client can list its ports.
        return TestSupport::runLoopUntil ([this]
        {
            juce::ChildProcess lsp;
            return lsp.start (juce::StringArray { "jack_lsp", "-s", serverName }, 0) && lsp.waitForProcessToFinish (5000)
                && lsp.getExitCode() == 0;
        });
    }

    /** As a server is stopped by its user: it tells its clients and cleans up after itself. */
    void stopServer()
    {
        if (serverPid <= 0)
            return;

        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
        serverPid = -1;
    }

    // Short: libjack's clients corrupt their heap once a server name reaches 24 characters.
    const juce::String serverName { "fe" + juce::String (getpid()) };
    pid_t serverPid = -1;
};

TEST_F (HostEngineReconnection, aServerThatDiesSilencesTheInstrumentTellsTheMusicianAndPlaysAgainWhenItIsBack)
{
    TestSupport::installPlugin ("FenlowStandIn.so");
    saveSetup (jackSystem);

    HostEngine engine;
    juce::String errorText;
    ASSERT_TRUE (loadAfterTrialRun (engine, errorText)) << errorText;
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains ("prepare rate=48000 block=256"); }));

    engine.getPlayer().keyboardState.noteOn (1, 64, 0.8f);
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return midiSeen (probe, "status=0x90 data1=64"); }));

    stopServer();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return engine.getReconnector().isWaiting(); }));

    // The musician is told, and the held key is let go, so that no note hangs when it is back.
    EXPECT_TRUE (engine.getNotices().isShown (HostNotices::Kind::deviceLost));
    EXPECT_TRUE (engine.getNotices().getText (HostNotices::Kind::deviceLost).contains ("system"));
    EXPECT_FALSE (engine.getPlayer().keyboardState.isNoteOn (1, 64));

    const auto preparedBefore = probe.linesStartingWith ("prepare").size();
    ASSERT_TRUE (startServer());
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! engine.getReconnector().isWaiting(); }, 30000));

    EXPECT_FALSE (engine.getNotices().isShown (HostNotices::Kind::deviceLost));
    ASSERT_NE (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (engine.getDeviceManager().getCurrentAudioDevice()->getName(), "system");

    // Prepared afresh on the device that is back, and played from the keyboard again.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("prepare").size() > preparedBefore; }));
    engine.getPlayer().keyboardState.noteOn (1, 67, 0.8f);
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return midiSeen (probe, "status=0x90 data1=67"); }))
        << probe.getFile().loadFileAsString();
}
