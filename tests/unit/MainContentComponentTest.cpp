// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/RecordingProcessor.h"
#include "support/ScopedAlsaConfig.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
    /** Looks at the modal dialog that the next construction shows, then closes it. Looks only
        while it exists: a construction that shows none leaves nothing behind for a later test. */
    class DialogCloser final : private juce::Timer
    {
    public:
        // Timer callbacks come through the message loop, so the closer has to exist before the
        // component is built: the dialog's own modal loop then delivers the tick.
        DialogCloser()            { startTimer (1); }
        ~DialogCloser() override  { stopTimer(); }

        juce::String title;
        juce::Colour background;
        juce::Rectangle<int> contentBounds;
        bool seen = false;

    private:
        void timerCallback() override
        {
            // Gives null both when nothing is modal and when the modal component is no
            // DialogWindow; the timer then keeps running and looks again at the next tick.
            auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());

            if (dialog == nullptr)
                return;

            // Stopped at the first dialog, so a later one cannot overwrite what was recorded.
            stopTimer();
            seen = true;
            title = dialog->getName();
            background = dialog->getBackgroundColour();
            // Everything is read before exitModalState, since the dialog may be gone once its
            // modal state has ended.
            contentBounds = dialog->getContentComponent()->getBounds();
            dialog->exitModalState (0);
        }
    };

    std::unique_ptr<DialogCloser> closeTheNextDialog()
    {
        return std::make_unique<DialogCloser>();
    }

    // Gives the saved element as one line of XML, the plain value when there is no element, or a
    // marker. Both markers start with "<no", which a saved "<DEVICESETUP" does not, so callers can
    // test for that prefix.
    juce::String storedAudioSetup()
    {
        const auto xml = juce::XmlDocument::parse (TestSupport::settingsFile());

        // The parse gives null for a missing file as well as for malformed text, so both end in
        // the same marker.
        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
            return "<no valid file>";

        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "audioSetup")
                return value->getFirstChildElement() != nullptr
                           ? value->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                           : value->getStringAttribute ("val");

        return "<no audioSetup>";
    }

    void writeSettings (const juce::String& text)
    {
        TestSupport::settingsFile().getParentDirectory().createDirectory();
        TestSupport::settingsFile().replaceWithText (text);
    }
}

//==============================================================================
TEST (MainContentWithoutDevice, asksForADeviceBeforeTheWindowIsShownAndThenTakesItsSize)
{
    TestSupport::resetHome();
    // Must come before the component: the dialog is shown and closed inside its constructor, and
    // without the closer nothing would end it.
    auto dialog = closeTheNextDialog();

    HostEngine engine;
    MainContentComponent content (nullptr, engine);

    // If no dialog was seen, the fields below still hold their defaults, so comparing them would
    // say nothing.
    ASSERT_TRUE (dialog->seen);
    EXPECT_EQ (dialog->title, "Select Audio Device");
    EXPECT_EQ (dialog->background, juce::Colours::white);
    EXPECT_EQ (dialog->contentBounds.getWidth(), 389);
    EXPECT_EQ (dialog->contentBounds.getHeight(), 438);
    EXPECT_EQ (content.getWidth(), 1175);
    EXPECT_EQ (content.getHeight(), 730);
    EXPECT_EQ (content.deviceManager.getCurrentAudioDevice(), nullptr);
}

TEST (MainContentWithoutDevice, quittingReleasesTheAttachedPluginBeforeDeletingItAndNeverTouchesItAfter)
{
    TestSupport::resetHome();
    // The log is shared with the processor and outlives it, so calls made after the deletion can
    // still be counted.
    auto log = std::make_shared<TestSupport::ProcessorLog>();

    {
        // Leaving this block is the quit: the component goes first, then the engine, then the
        // closer. The log and the settings file are read after that.
        const auto dialog = closeTheNextDialog();
        HostEngine engine;
        MainContentComponent content (nullptr, engine);

        // Attached as a loaded instrument is: to the device, MIDI and the on-screen keyboard.
        engine.playInstrument (std::make_unique<TestSupport::RecordingProcessor> (log));
    }

    ASSERT_TRUE (log->deleted);
    EXPECT_EQ (log->callsAfterDeletion, 0);
    EXPECT_EQ (log->calls.back(), "deleted");
    EXPECT_EQ (storedAudioSetup(), "") << "nothing was chosen, so the key holds an empty value";
}

//==============================================================================
TEST (MainContentWithDevice, opensTheJackDeviceWithoutADialogAndStoresAnEmptySetupOnFirstRun)
{
    TestSupport::resetHome();
    auto dialog = closeTheNextDialog();

    {
        HostEngine engine;
        MainContentComponent content (nullptr, engine);
        // Lets whatever the constructor posted run first, so a late dialog or device change would
        // show in the checks below.
        ASSERT_TRUE (TestSupport::runPostedMessages());

        auto* device = content.deviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), "JACK");
        EXPECT_FALSE (dialog->seen);
    }

    // An empty result means the key was written without a setup; a missing key would give the "<no
    // audioSetup>" marker instead.
    EXPECT_EQ (storedAudioSetup(), "");
}

TEST (MainContentWithDevice, savedSetupsAreRestoredAndBadOnesFallBackToTheDefaultDevice)
{
    struct Case
    {
        const char* name;
        juce::String fileText;
        bool storesJackSetup; // at quit, "audioSetup" holds a DEVICESETUP naming JACK
    };

    const auto jackSetup = juce::String (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>)");
    // Nests the value as a child element of VALUE, the form that storedAudioSetup reads back as
    // XML.
    const auto wrap = [] (const juce::String& value)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">" + value + "</VALUE>\n</PROPERTIES>\n";
    };

    // An absent device of a known type still leaves a JACK setup stored, while an unknown type
    // does not. The entries made without wrap are unreadable as a whole file, not just in their
    // value.
    const Case cases[] = {
        { "the JACK device", wrap (jackSetup), true },
        { "an absent device", wrap (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="gone" audioInputDeviceName="gone"/>)"), true },
        { "an absent device type", wrap (R"(<DEVICESETUP deviceType="Nowhere" audioOutputDeviceName="x"/>)"), false },
        { "not XML", "this is not a settings file", false },
        { "the wrong element", wrap ("<SOMETHINGELSE a=\"1\"/>"), false },
        { "nesting too deep for the reader", juce::String::repeatedString ("<a>", 50000), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestSupport::resetHome();
        // Written after the reset, which would wipe it, and before the component, which reads it
        // while being built.
        writeSettings (c.fileText);
        auto dialog = closeTheNextDialog();

        {
            HostEngine engine;
            MainContentComponent content (nullptr, engine);
            ASSERT_TRUE (TestSupport::runPostedMessages());

            auto* device = content.deviceManager.getCurrentAudioDevice();
            ASSERT_NE (device, nullptr);
            EXPECT_EQ (device->getTypeName(), "JACK");
            EXPECT_FALSE (dialog->seen);
        }

        const auto stored = storedAudioSetup();

        // The other cases need just a readable file that has the key: an empty value passes, and
        // either "<no" marker fails. This shows that an unreadable file was replaced at quit.
        if (c.storesJackSetup)
            EXPECT_TRUE (stored.contains ("deviceType=\"JACK\"")) << stored;
        else
            EXPECT_FALSE (stored.startsWith ("<no")) << stored;
    }
}

// No settings are written after the reset, so the choice rests on the configuration alone. ALSA
// comes before JACK: it wins when its default opens, and JACK takes over when ALSA lists nothing
// or fails to open.
TEST (FirstStartDeviceChoice, withNoSavedSetupTheFirstDeviceTypeThatOpensIsUsedWithoutADialog)
{
    struct Case
    {
        const char* name;
        juce::String alsaConfig;
        const char* expectedType;
    };

    const Case cases[] = {
        { "ALSA lists nothing",                         {},                         "JACK" },
        { "ALSA's default opens",                       TestSupport::alsaDefaultThatOpens,       "ALSA" },
        { "ALSA's default is listed but cannot open",   TestSupport::alsaDefaultThatCannotOpen,  "JACK" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestSupport::resetHome();
        // Set up before the engine and the component, and so destroyed after them: the
        // configuration holds for as long as a device may be open.
        TestSupport::ScopedAlsaConfig alsa (c.alsaConfig);
        auto dialog = closeTheNextDialog();

        HostEngine engine;
        MainContentComponent content (nullptr, engine);
        ASSERT_TRUE (TestSupport::runPostedMessages());

        auto* device = content.deviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), c.expectedType);
        // A device can be current without running, so this checks that it was also started.
        EXPECT_TRUE (device->isPlaying());
        EXPECT_FALSE (dialog->seen);
    }
}
