// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/settings/HostSettings.h"
#include "support/HostWithInstrument.h"

namespace
{
    // The probe's lines after the last line that starts with `marker`.
    juce::StringArray linesAfterLast (const TestSupport::Probe& probe, const juce::String& marker)
    {
        const auto all = probe.lines();
        juce::StringArray after;

        for (const auto& line : all)
        {
            if (line.startsWith (marker))
                after.clear();
            else
                after.add (line);
        }

        return after;
    }

    bool containsLineWith (const juce::StringArray& lines, const juce::String& text)
    {
        for (const auto& line : lines)
            if (line.contains (text))
                return true;

        return false;
    }
}

// An instrument that keeps its voices across suspend and resume, played by a real host on a
// real JACK server: keys go down, the device stops, the keys come up while it is stopped, and
// the device starts again.
class DeviceRestart : public TestSupport::HostWithInstrument
{
protected:
    void SetUp() override
    {
        HostWithInstrument::SetUp();
        TestSupport::installPlugin ("FenlowStandInKeepsVoices.so");

        // The device is named, so the framework does not pick whatever ALSA lists first.
        const auto setup = juce::parseXML (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>)");
        const auto settings = HostSettings::open();
        settings->setValue (HostSettings::audioSetupKey, setup.get());
        ASSERT_TRUE (settings->saveIfNeeded());

        startHost();
        ASSERT_TRUE (waitForLoad());
    }

    juce::AudioDeviceManager& devices() { return content().deviceManager; }

    bool waitForMidi (const juce::String& text)
    {
        return TestSupport::runLoopUntil ([&] { return containsLineWith (probe.linesStartingWith ("midi "), text); });
    }
};

TEST_F (DeviceRestart, notesReleasedWhileTheDeviceWasStoppedAreReleasedByTheFirstBlockAfterItStarts)
{
    if (HasFatalFailure())
        return;

    ASSERT_NE (devices().getCurrentAudioDevice(), nullptr);

    // A device key, an on-screen key and the pedal, each heard by the instrument.
    play (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    content().player.keyboardState.noteOn (2, 64, 0.8f);
    play (juce::MidiMessage::controllerEvent (1, 64, 127));
    ASSERT_TRUE (waitForMidi ("status=0x90 data1=60"));
    ASSERT_TRUE (waitForMidi ("status=0x91 data1=64"));
    ASSERT_TRUE (waitForMidi ("status=0xb0 data1=64 data2=127"));

    // The device goes away; both keys come up before it is back.
    devices().closeAudioDevice();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("suspend").size() > 0; }));
    play (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    content().player.keyboardState.noteOff (2, 64, 0.0f);

    const auto preparedBefore = probe.linesStartingWith ("prepare").size();
    devices().restartLastAudioDevice();
    ASSERT_NE (devices().getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("prepare").size() > preparedBefore; }));

    // The first block after the start carries the releases, at its first frame; the pedal's comes
    // last, and the probe writes a block's lines together.
    TestSupport::runLoopUntil ([&] { return containsLineWith (linesAfterLast (probe, "prepare"), "status=0xb0 data1=64 data2=0"); });
    const auto afterStart = linesAfterLast (probe, "prepare");

    for (const auto* release : { "midi frame=0 status=0x80 data1=60", "midi frame=0 status=0x81 data1=64",
                                 "midi frame=0 status=0xb0 data1=64 data2=0" })
        EXPECT_TRUE (containsLineWith (afterStart, release)) << release << "\n" << afterStart.joinIntoString ("\n");
}
