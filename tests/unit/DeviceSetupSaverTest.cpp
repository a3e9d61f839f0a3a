// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/settings/DeviceSetupSaver.h"
#include "host/settings/HostSettings.h"
#include "support/MessageLoop.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
    /** The manager's device type under "audioSetup" as a fresh reader finds it on disk:
        "<empty>" for the empty value that stands for no saved setup. */
    juce::String storedDeviceType()
    {
        juce::PropertiesFile reader (HostSettings::getOptions());

        if (! reader.containsKey (HostSettings::audioSetupKey))
            return "<no key>";

        const auto xml = reader.getXmlValue (HostSettings::audioSetupKey);
        return xml != nullptr ? xml->getStringAttribute ("deviceType") : "<empty>";
    }

    /** Counts the manager's broadcasts. Every listener is called in the same delivery, so once
        this one has heard a broadcast, the saver has too. */
    struct BroadcastCounter final : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };

    class DeviceSetupSaverTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            TestSupport::resetHome();
            manager.initialise (0, 2, nullptr, true);
            ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
            manager.addChangeListener (&broadcasts);
        }

        void TearDown() override
        {
            manager.removeChangeListener (&broadcasts);
        }

        void storeEarlierChoice()
        {
            juce::PropertiesFile earlier (HostSettings::getOptions());
            juce::XmlElement setup ("DEVICESETUP");
            setup.setAttribute ("deviceType", "EarlierChoice");
            earlier.setValue (HostSettings::audioSetupKey, &setup);
            ASSERT_TRUE (earlier.saveIfNeeded());
        }

        void deliverABroadcast()
        {
            manager.sendChangeMessage();
            ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return broadcasts.count > 0; }));
        }

        juce::AudioDeviceManager manager;
        BroadcastCounter broadcasts;
    };
}

TEST_F (DeviceSetupSaverTest, aSetupChosenWhileTheHostRunsIsWrittenAtOnce)
{
    auto settings = HostSettings::open();
    DeviceSetupSaver saver (manager, *settings);

    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = 256;
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
    ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return broadcasts.count > 0; }));

    EXPECT_EQ (storedDeviceType(), "JACK");
}

TEST_F (DeviceSetupSaverTest, aChangeWithNothingChosenKeepsTheStoredChoiceAndQuittingWritesTheEmptyValue)
{
    storeEarlierChoice();
    auto settings = HostSettings::open();
    DeviceSetupSaver saver (manager, *settings);

    deliverABroadcast();
    EXPECT_EQ (storedDeviceType(), "EarlierChoice");

    saver.saveAtQuit();
    EXPECT_EQ (storedDeviceType(), "<empty>");
}
