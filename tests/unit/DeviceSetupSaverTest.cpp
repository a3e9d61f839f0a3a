// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/settings/DeviceSetupSaver.h"
#include "host/settings/HostSettings.h"
#include "support/MessageLoop.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    /** The manager's device type under "audioSetup" as a fresh reader finds it on disk:
        "<empty>" for the empty value that stands for no saved setup. */
    juce::String storedDeviceType()
    {
        // A new PropertiesFile loads from disk, so the result shows what was really written and
        // not what the settings object under test holds in memory.
        juce::PropertiesFile reader (HostSettings::getOptions());

        // getXmlValue gives null for a missing key as well as for an empty value, so the key is
        // looked for first to tell the two apart.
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
            // No saved state is passed, so the device that opens is the framework's choice and the
            // manager has no explicit setup yet.
            manager.initialise (0, 2, nullptr, true);
            ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
            // Added after initialise: a broadcaster without listeners posts nothing, so the
            // messages of the initial opening are not counted.
            manager.addChangeListener (&broadcasts);
        }

        void TearDown() override
        {
            // The counter is declared after the manager and destroyed before it, so it must be
            // taken off the manager's list first.
            manager.removeChangeListener (&broadcasts);
        }

        void storeEarlierChoice()
        {
            // Goes through its own PropertiesFile and must run before the test opens its settings,
            // which would otherwise not have loaded this value.
            juce::PropertiesFile earlier (HostSettings::getOptions());
            juce::XmlElement setup ("DEVICESETUP");
            setup.setAttribute ("deviceType", "EarlierChoice");
            earlier.setValue (HostSettings::audioSetupKey, &setup);
            ASSERT_TRUE (earlier.saveIfNeeded());
        }

        void deliverABroadcast()
        {
            // The message is delivered asynchronously, hence the loop. The count is never reset,
            // so the wait proves a delivery only for the first broadcast in a test.
            manager.sendChangeMessage();
            ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return broadcasts.count > 0; }));
        }

        // As the user does in the dialog; the broadcast of it has reached every listener after.
        void chooseAnotherBufferSize()
        {
            auto setup = manager.getAudioDeviceSetup();
            setup.bufferSize = 256;
            ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
            ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return broadcasts.count > 0; }));
        }

        juce::AudioDeviceManager manager;
        BroadcastCounter broadcasts;
        HostNotices notices;
    };
}

TEST_F (DeviceSetupSaverTest, aSetupChosenWhileTheHostRunsIsWrittenAtOnce)
{
    auto settings = HostSettings::open();
    DeviceSetupSaver saver (manager, *settings, notices);

    chooseAnotherBufferSize();

    EXPECT_EQ (storedDeviceType(), "JACK");
}

TEST_F (DeviceSetupSaverTest, aChangeWithNothingChosenKeepsTheStoredChoiceAndQuittingWritesTheEmptyValue)
{
    storeEarlierChoice();
    auto settings = HostSettings::open();
    DeviceSetupSaver saver (manager, *settings, notices);

    deliverABroadcast();
    EXPECT_EQ (storedDeviceType(), "EarlierChoice");

    saver.saveAtQuit();
    EXPECT_EQ (storedDeviceType(), "<empty>");
}

TEST_F (DeviceSetupSaverTest, aSettingsFileTheUserMadeReadOnlyIsKeptAsItIsAndTheMusicianIsTold)
{
    storeEarlierChoice();
    const auto file = HostSettings::getOptions().getDefaultFile();
    const auto before = file.loadFileAsString();
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0444), 0);

    {
        auto settings = HostSettings::open();
        DeviceSetupSaver saver (manager, *settings, notices);

        chooseAnotherBufferSize();

        EXPECT_EQ (notices.getText (HostNotices::Kind::setupNotSaved),
                   "The settings file " + file.getFullPathName() + " is read-only, so changes to the audio setup are not kept.");
        saver.saveAtQuit();
    }

    // Neither the saver nor the settings file, as it goes, replaced it.
    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0444u);
    EXPECT_EQ (file.loadFileAsString(), before);
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);
}

TEST_F (DeviceSetupSaverTest, aSetupThatCannotBeWrittenIsToldOnceAndNotTriedAgainAsTheFileGoes)
{
    // A folder that cannot be made, whoever runs the test: its parent is a file.
    const juce::File unwritable ("/dev/null/FenlowHost.xml");

    {
        juce::PropertiesFile settings (unwritable, HostSettings::getOptions());
        DeviceSetupSaver saver (manager, settings, notices);

        chooseAnotherBufferSize();

        EXPECT_EQ (notices.getText (HostNotices::Kind::setupNotSaved),
                   "The audio setup could not be saved to /dev/null/FenlowHost.xml, so the next start will not have it.");
        saver.saveAtQuit();
    }

    // The framework's own save as the file goes would have asserted; the suite fails on that.
    EXPECT_FALSE (unwritable.exists());
}
