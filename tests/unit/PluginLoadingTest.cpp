// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HostWithInstrument.h"

using TestSupport::AlertSeen;
using TestSupport::dismissAlert;

class PluginLoading : public TestSupport::HostWithInstrument
{
};

TEST_F (PluginLoading, theEditorFillsTheContentAndTheWindowFollowsKeepingItsCorner)
{
    TestSupport::installPlugin ("FenlowStandIn.so");
    startHost();
    // Taken before the load, so that the comparison at the end shows that growing to the editor's
    // size did not move the window.
    const auto topLeft = window->getPosition();

    ASSERT_TRUE (waitForLoad());
    ASSERT_NE (content().getPluginEditor(), nullptr);

    const auto editorBounds = content().getPluginEditor()->getBounds();
    EXPECT_EQ (editorBounds.getPosition(), juce::Point<int>());
    EXPECT_EQ (content().getLocalBounds(), editorBounds);
    EXPECT_EQ (editorBounds.getWidth(), 800);
    EXPECT_EQ (editorBounds.getHeight(), 450);
    // The window is 2 pixels wider and 28 taller than its content, so an 800 x 450 editor gives
    // 802 x 478.
    EXPECT_EQ (window->getWidth(), 800 + 2);
    EXPECT_EQ (window->getHeight(), 450 + 28);
    EXPECT_EQ (window->getPosition(), topLeft);
    EXPECT_FALSE (dismissAlert().has_value());

    auto* device = content().deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    // Built from the device that is really open, because rate and block size are the audio
    // server's choice: 48000 Hz and 256 samples give "prepare rate=48000 block=256". The cast to
    // int keeps a decimal point out of the text.
    const auto prepared = "prepare rate=" + juce::String ((int) device->getCurrentSampleRate())
                        + " block=" + juce::String (device->getCurrentBufferSizeSamples());
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains (prepared); })) << probe.getFile().loadFileAsString();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("time ").size() > 0; }));
    // Only the start is compared, as the line goes on with further fields. If no line came, the
    // index yields an empty string, and the check fails without reading out of bounds.
    EXPECT_TRUE (probe.linesStartingWith ("time ")[0].startsWith ("time tempo=120 num=4 den=4 ppq=0 bar=0 samplepos=0 playing=0 recording=0"))
        << probe.linesStartingWith ("time ")[0];
}

// Sends notes by both routes, the MIDI input and the player's keyboard state, before and after the
// load. Notes 60 and 62 must leave no trace in the log; 64 and 65 must appear once each.
TEST_F (PluginLoading, midiBeforeTheLoadHasNoEffectAndAfterItReachesTheInstrumentOncePerMessage)
{
    TestSupport::installPlugin ("FenlowStandIn.so");
    startHost();

    play (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    content().player.keyboardState.noteOn (1, 62, 1.0f);
    ASSERT_TRUE (waitForLoad());

    play (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    content().player.keyboardState.noteOn (1, 65, 1.0f);
    play (juce::MidiMessage::noteOff (1, 64, (juce::uint8) 0));

    // A last message, behind the others in the queue: once it has arrived, anything delivered
    // twice has arrived too.
    play (juce::MidiMessage::controllerEvent (1, 119, 0));
    // StringArray::contains compares whole entries, so the lines are joined to search for a
    // fragment. The line break between them keeps a match from spanning two messages.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("midi ").joinIntoString ("\n").contains ("status=0xb0 data1=119"); }))
        << probe.getFile().loadFileAsString();

    const auto midi = probe.linesStartingWith ("midi ");
    // Four are due: note-on 64, note-on 65, note-off 64 and the closing controller. A doubled
    // message or a note kept from before the load would make it more. The assertion also guards
    // the indexes below.
    ASSERT_EQ (midi.size(), 4) << midi.joinIntoString ("\n");
    EXPECT_TRUE (midi[3].contains ("status=0xb0 data1=119 data2=0"));
    EXPECT_TRUE (midi[0].contains ("status=0x90 data1=64 data2=100"));
    // The keyboard state takes its velocity as a fraction, so 1.0 arrives as the MIDI maximum,
    // 127.
    EXPECT_TRUE (midi[1].contains ("status=0x90 data1=65 data2=127"));
    EXPECT_TRUE (midi[2].contains ("status=0x80 data1=64"));
}

TEST_F (PluginLoading, anInstrumentWithoutEditorIsReportedAndStillPlays)
{
    TestSupport::installPlugin ("FenlowStandInNoEditor.so");
    startHost();
    ASSERT_TRUE (waitForLoad());

    std::optional<AlertSeen> alert;
    // The result is stored inside the condition because the call that finds the alert also
    // dismisses it; asking again afterwards would not return the same one.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return (alert = dismissAlert()).has_value(); }));
    EXPECT_EQ (alert->title, "Couldn't create UI");
    EXPECT_TRUE (alert->message.contains ("no editor of its own")) << alert->message;
    EXPECT_TRUE (alert->message.contains ("still plays")) << alert->message;
    // Without an editor to follow, the content keeps its own size of 1175 x 730.
    EXPECT_EQ (content().getWidth(), 1175);
    EXPECT_EQ (content().getHeight(), 730);

    play (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("midi ").size() == 1; }));
}

TEST_F (PluginLoading, aBadFileAtTheFixedPathIsReportedWithWhatWentWrong)
{
    struct Case
    {
        const char* name;
        // Puts the case's file in place. It runs after the home is reset and before the host
        // starts, so the host meets exactly this state.
        std::function<void()> prepare;
        const char* expectedMessage;
    };

    const auto installText = [] (const juce::String& text)
    {
        // The folder has to exist first: writing the text does not create missing parent folders.
        TestSupport::pluginFile().getParentDirectory().createDirectory();
        TestSupport::pluginFile().replaceWithText (text);
    };

    // Read once for all cases, so the checks below rely on the plug-in path staying the same
    // across every reset of the home.
    const auto path = TestSupport::pluginFile().getFullPathName();

    // Only a missing file has a message of its own; the other six cases share one, whether the
    // load fails at the file itself or at what its entry point returns.
    const Case cases[] = {
        { "no file", [] {}, "No instrument was found at " },
        { "an empty file", [&] { installText ({}); }, "could not be loaded as a VST 2.4 plug-in" },
        { "a text file", [&] { installText ("not a plug-in\n"); }, "could not be loaded as a VST 2.4 plug-in" },
        { "a library without the entry point", [] { TestSupport::installPlugin ("NoEntryPoint.so"); }, "could not be loaded as a VST 2.4 plug-in" },
        { "an entry point that returns null", [] { TestSupport::installPlugin ("EntryReturnsNull.so"); }, "could not be loaded as a VST 2.4 plug-in" },
        { "an entry point that returns something else", [] { TestSupport::installPlugin ("NotAnEffect.so"); }, "could not be loaded as a VST 2.4 plug-in" },
        { "a directory named like the plug-in", [] { TestSupport::pluginFile().createDirectory(); }, "could not be loaded as a VST 2.4 plug-in" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Has to come before prepare: the directory case, for one, needs the path free of the
        // library that the case before it installed there.
        TestSupport::resetHome();
        c.prepare();
        startHost();
        ASSERT_TRUE (waitForLoad());

        std::optional<AlertSeen> alert;
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return (alert = dismissAlert()).has_value(); }));
        EXPECT_EQ (alert->title, "Couldn't create plugin");
        EXPECT_TRUE (alert->message.contains (c.expectedMessage)) << alert->message;
        EXPECT_TRUE (alert->message.contains (path)) << alert->message;
        EXPECT_EQ (content().getPluginInstance(), nullptr);
        EXPECT_EQ (content().getWidth(), 1175);

        // Ends this case's host before the next turn resets the home and starts another.
        window.reset();
    }
}

namespace
{
    // The test's JACK server, named in the settings, so that no other device type the machine
    // lists is opened (or asked for) instead.
    void saveJackSetup()
    {
        TestSupport::settingsFile().getParentDirectory().createDirectory();
        // Replaces the whole file, so any other setting in it is dropped. Callers therefore write
        // it after a reset of the home and before the host starts, which is when it can still
        // decide the device.
        TestSupport::settingsFile().replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/></VALUE></PROPERTIES>
)");
    }
}

TEST_F (PluginLoading, aHealthyInstrumentIsTriedInASeparateProcessEditorIncludedAndThenLoadedHere)
{
    saveJackSetup();
    TestSupport::installPlugin ("FenlowStandIn.so");
    startHost();
    // The editor is the last thing to appear: it exists here only after the trial run has passed
    // and the instrument was loaded again in this process, so the trial's log can be read at once.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return content().getPluginEditor() != nullptr; }));

    // Opened, prepared at the creation values, processing with a transport, its editor opened
    // and closed, and closed itself.
    auto lines = trialRunProbe.lines();
    EXPECT_GT (trialRunProbe.linesStartingWith ("time tempo=120 ").size(), 0) << lines.joinIntoString ("\n");
    // Removes every line equal to this one, as their number depends on how many blocks were
    // processed. A time line with any other value stays in the list and fails the comparison
    // below.
    lines.removeString ("time tempo=120 num=4 den=4 ppq=0 bar=0 samplepos=0 playing=0 recording=0 cycle=0 valid=tempo,ppq,bars,timesig");

    // Opened twice, as the framework's VST hosting opens an instance (once before it attaches
    // its instance to the plug-in, once after).
    const juce::StringArray expected { "open", "open", "prepare rate=44100 block=512", "suspend held=0",
                                       "editor open width=800 height=450", "editor close", "close" };
    EXPECT_EQ (lines, expected) << trialRunProbe.lines().joinIntoString ("\n");
    EXPECT_FALSE (dismissAlert().has_value());
}

TEST_F (PluginLoading, anInstrumentThatCrashesOrHangsInItsTrialRunIsNotLoadedAndTheAlertSaysAtWhichStageAndHow)
{
    struct Case
    {
        const char* plugin;
        int checkTimeoutMs;
        // What follows "The instrument at", the path and a space in the alert, so the check covers
        // the sentence in one piece.
        const char* expectedMessage;
    };

    // A crash ends the trial run at once, whatever its time; a hang is known when the time is up,
    // and the alert says how long that was.
    constexpr auto productTime = HostConstants::instrumentCheckTimeoutMs;

    const Case cases[] = {
        { "FenlowStandInCrashInEntry.so",  productTime, "crashed while loading, at the stage of loading the file (SIGSEGV)" },
        { "FenlowStandInCrashOnOpen.so",   productTime, "crashed while loading, at the stage of opening (SIGSEGV)" },
        { "FenlowStandInCrashInBlock.so",  productTime, "crashed while loading, at the stage of processing (SIGSEGV)" },
        { "FenlowStandInCrashInEditor.so", productTime, "crashed while loading, at the stage of opening its editor (SIGABRT)" },
        { "FenlowStandInHangOnOpen.so",    3000,        "stopped answering while loading, at the stage of opening (no progress for 3 seconds)" },
    };

    const auto path = TestSupport::pluginFile().getFullPathName();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.plugin);
        TestSupport::resetHome();
        saveJackSetup();
        TestSupport::installPlugin (c.plugin);
        // Set before the host starts, so that the trial run begins with it. The hang case's 3000
        // ms is the source of the "3 seconds" in its message.
        instrumentCheckTimeoutMs = c.checkTimeoutMs;
        startHost();

        // The limit has to outlast the trial run, which in the hang case takes at least its 3
        // seconds.
        ASSERT_TRUE (waitForLoad (60000));

        std::optional<AlertSeen> alert;
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return (alert = dismissAlert()).has_value(); }));
        EXPECT_EQ (alert->title, "Couldn't create plugin");
        EXPECT_TRUE (alert->message.contains ("The instrument at " + path + " " + c.expectedMessage)) << alert->message;
        EXPECT_EQ (content().getPluginInstance(), nullptr);
        EXPECT_EQ (content().player.getCurrentProcessor(), nullptr);
        EXPECT_EQ (content().getWidth(), 1175);
        // No log of this process's own means that the plug-in's code did not run here, where the
        // same crash would have ended the test program.
        EXPECT_FALSE (probe.getFile().exists()) << probe.getFile().loadFileAsString();

        window.reset();
        // Each call dismisses at most one alert, so the loop goes on until none is left. Otherwise
        // a leftover could be taken for the next case's alert.
        ASSERT_TRUE (TestSupport::runLoopUntil ([] { return ! dismissAlert().has_value(); }));
    }
}

// The counterpart of the crash cases: behaviour that the host itself copes with must not fail the
// trial run either.
TEST_F (PluginLoading, anInstrumentThatPlaysInTheHostPassesItsTrialRunAndIsLoaded)
{
    struct Case
    {
        const char* name;
        const char* plugin;
    };

    const Case cases[] = {
        { "an editor that makes a harmless X error when it opens", "FenlowStandInXError.so" },
        { "an instrument that asks its host every request and trusts the folder it is told it lies in",
          "FenlowStandInAsksHost.so" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestSupport::resetHome();
        saveJackSetup();
        TestSupport::installPlugin (c.plugin);
        startHost();

        ASSERT_TRUE (waitForLoad());
        EXPECT_FALSE (dismissAlert().has_value());
        EXPECT_NE (content().getPluginInstance(), nullptr);
        EXPECT_NE (content().getPluginEditor(), nullptr);
        // Closing the editor comes after opening and processing, so this line shows that the trial
        // run got past those stages and was not skipped.
        EXPECT_TRUE (trialRunProbe.contains ("editor close")) << trialRunProbe.getFile().loadFileAsString();

        window.reset();
        ASSERT_TRUE (TestSupport::runLoopUntil ([] { return ! dismissAlert().has_value(); }));
    }
}

TEST_F (PluginLoading, anInstrumentSlowerToOpenThanTheLoadDelayIsLoadedOnceItsTrialRunHasPassed)
{
    saveJackSetup();
    TestSupport::installPlugin ("FenlowStandInSlowOpen.so");
    startHost();

    // The timer has fired while the trial run (3 s of opening) still goes on: nothing is loaded
    // yet, and the message thread is free meanwhile.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! window->isTimerRunning(); }));
    // Both checks are needed: the host must know that it is still waiting, and must not have
    // created an instance when its timer fired.
    EXPECT_TRUE (content().isWaitingForInstrumentCheck());
    EXPECT_EQ (content().getPluginInstance(), nullptr);

    ASSERT_TRUE (waitForLoad (60000));
    EXPECT_NE (content().getPluginInstance(), nullptr);
    EXPECT_NE (content().getPluginEditor(), nullptr);
    EXPECT_FALSE (dismissAlert().has_value());
}

TEST_F (PluginLoading, theWindowFollowsEveryLaterSizeOfTheEditorKeepingItsCorner)
{
    struct Case
    {
        const char* name;
        const char* plugin;
        // Called once the editor is open. It does nothing in the first case, where the instrument
        // asks for the new size by itself.
        std::function<void (MainContentComponent&)> resize;
        // Given as width and height only, which puts the origin at 0, 0; comparing with it
        // therefore checks the editor's position too.
        juce::Rectangle<int> expected;
        // Null where the case has no log line to wait for.
        const char* probeLine;
    };

    const Case cases[] = {
        { "an instrument that asks its host for a larger editor once it is open", "FenlowStandInGrows.so",
          [] (MainContentComponent&) {}, { 960, 540 }, "editor resize width=960 height=540 accepted=1" },
        { "an editor that makes itself smaller", "FenlowStandIn.so",
          [] (MainContentComponent& c) { c.getPluginEditor()->setSize (600, 300); }, { 600, 300 }, nullptr },
        { "an editor that makes itself larger", "FenlowStandIn.so",
          [] (MainContentComponent& c) { c.getPluginEditor()->setSize (1000, 600); }, { 1000, 600 }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Has to return with the load finished, because the editor is checked right after it
        // without another wait.
        startHostWith (c.plugin);
        const auto topLeft = window->getPosition();
        ASSERT_NE (content().getPluginEditor(), nullptr);

        c.resize (content());

        // The new size may reach the content only through the message loop, hence the wait. Once
        // it is there, editor and window must agree with it at once: 960 x 540 makes a window of
        // 962 x 568.
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return content().getLocalBounds() == c.expected; }))
            << content().getLocalBounds().toString();
        EXPECT_EQ (content().getPluginEditor()->getBounds(), c.expected);
        EXPECT_EQ (window->getWidth(), c.expected.getWidth() + 2);
        EXPECT_EQ (window->getHeight(), c.expected.getHeight() + 28);
        EXPECT_EQ (window->getPosition(), topLeft);

        // The probe's own thread writes the line a moment after the instrument asked.
        if (c.probeLine != nullptr)
        {
            EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains (c.probeLine); }))
                << probe.getFile().loadFileAsString();
        }

        window.reset();
    }
}
