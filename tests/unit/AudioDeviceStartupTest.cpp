// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/AudioDeviceStartup.h"
#include "support/ScopedAlsaConfig.h"

#include <gtest/gtest.h>

// Runs AudioDeviceStartup::openSavedOrDefaultDevice on a fresh device manager and checks which
// device a start ends up with. A scoped ALSA configuration decides what ALSA can offer, and a
// saved setup, if there is one, is parsed from XML and passed in. One test walks a table of such
// starts and compares the outcome, the current type and whether there is a setup to store. The
// other looks at the rate and block size of ALSA's default device. In both, the configuration is
// made before the manager and so outlives it.
TEST (AudioDeviceStartup, opensTheSavedSetupOrElseTheFirstDeviceTypeWhoseDefaultOpens)
{
    struct Case
    {
        const char* name;
        const char* alsaConfig;
        const char* savedState;     // null: nothing saved
        bool opens;
        const char* expectedType;   // the current type afterwards, also when nothing opened
        bool explicitSetup;         // whether the manager then has a setup to store
    };

    const Case cases[] = {
        { "nothing saved, ALSA lists nothing",                nullptr,                                nullptr, true, "JACK", false },
        { "nothing saved, ALSA's default opens",              TestSupport::alsaDefaultThatOpens,      nullptr, true, "ALSA", false },
        { "nothing saved, ALSA's default cannot open",        TestSupport::alsaDefaultThatCannotOpen, nullptr, true, "JACK", false },
        { "JACK saved, ALSA's default opens",                 TestSupport::alsaDefaultThatOpens,
          R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"/>)", true, "JACK", true },
        // The user's choice is not replaced by another type: the caller asks again.
        { "an ALSA device saved that cannot open",            TestSupport::alsaDefaultThatCannotOpen,
          R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="nothingAnswersHere"/>)", false, "ALSA", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestSupport::ScopedAlsaConfig alsa (c.alsaConfig != nullptr ? c.alsaConfig : "");
        // Stays null when nothing is saved, so that saved.get() below passes a null pointer, the
        // case in which a default is looked for.
        const auto saved = c.savedState != nullptr ? juce::parseXML (c.savedState) : nullptr;

        juce::AudioDeviceManager manager;
        EXPECT_EQ (AudioDeviceStartup::openSavedOrDefaultDevice (manager, saved.get()), c.opens);

        EXPECT_EQ (manager.getCurrentAudioDevice() != nullptr, c.opens);
        EXPECT_EQ (manager.getCurrentAudioDeviceType(), c.expectedType);
        // The last row expects a state although no device opened: a saved choice that fails is
        // still there to be stored.
        EXPECT_EQ (manager.createStateXml() != nullptr, c.explicitSetup);
    }
}

TEST (AudioDeviceStartup, aDefaultAlsaDeviceRunsAtTheDesktopServersRateInBlocksOfAtMost256Frames)
{
    TestSupport::ScopedAlsaConfig alsa (TestSupport::alsaDefaultThatOpens);
    juce::AudioDeviceManager manager;
    ASSERT_TRUE (AudioDeviceStartup::openSavedOrDefaultDevice (manager, nullptr));
    // Stops here if the start fell back to another type, whose rate and block size would say
    // nothing about ALSA.
    ASSERT_EQ (manager.getCurrentAudioDeviceType(), "ALSA");

    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    // At 48000 Hz, 256 frames last about 5.3 ms.
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);

    // Still the framework's own choice: nothing is stored, and the next start chooses again.
    EXPECT_EQ (manager.createStateXml(), nullptr);
}
