// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/midi/MidiInputWatcher.h"
#include "support/MessageLoop.h"
#include "support/PlayerInVirtualTime.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

namespace
{
    /** MIDI ports that the test plugs in and pulls out: the list the watcher sees and the inputs
        it opens, in place of the sequencer's. Opening an absent port fails, as it does there. */
    struct StandInPorts
    {
        // The functions from inputs() capture this object and read the list at each call, so a
        // port added or removed here is seen without telling the watcher's inputs. The object must
        // stay in place while a watcher uses them.
        juce::Array<juce::MidiDeviceInfo> present;
        juce::StringArray open;

        MidiInputWatcher::Inputs inputs()
        {
            return { [this] { return present; },
                     [this] (const juce::String& id) { return open.contains (id); },
                     [this] (const juce::String& id, bool enable)
                     {
                         // Closing works whether or not the port is still present; opening an
                         // absent one leaves the list untouched, which is how a failed opening
                         // shows.
                         if (! enable)
                             open.removeString (id);
                         else if (std::any_of (present.begin(), present.end(), [&id] (const auto& d) { return d.identifier == id; }))
                             open.addIfNotAlreadyThere (id);
                     } };
        }
    };

    // Stand-in inputs for the notes the watcher follows: never dereferenced, told apart by the
    // identifier each one stands for.
    std::array<std::max_align_t, 4> inputTokens {};
    // Matched to inputTokens by position: play (0, ...) comes from "20-0" and play (3, ...) from
    // "32-0".
    const juce::StringArray tokenIdentifiers { "20-0", "24-0", "28-0", "32-0" };

    juce::MidiInput* standInInput (int index)   { return reinterpret_cast<juce::MidiInput*> (&inputTokens[(size_t) index]); }

    // Turns the pointer back into its position: the address of token 2 gives "28-0". This holds
    // just for pointers made by standInInput, since others would give an index outside the array.
    juce::int64 hashOfStandIn (juce::MidiInput* source)
    {
        const auto index = (int) (reinterpret_cast<std::max_align_t*> (source) - inputTokens.data());
        return tokenIdentifiers[index].hashCode64();
    }

    // Takes names and identifiers in turn, so { "Keys", "20-0" } makes one MIDIINPUT and an empty
    // list makes none. The text goes in unescaped, so it must hold no XML special characters.
    juce::String savedInputs (const juce::StringArray& nameIdentifierPairs)
    {
        juce::String xml ("<DEVICESETUP deviceType=\"\">");

        for (int i = 0; i + 1 < nameIdentifierPairs.size(); i += 2)
            xml << "<MIDIINPUT name=\"" << nameIdentifierPairs[i] << "\" identifier=\"" << nameIdentifierPairs[i + 1] << "\"/>";

        return xml + "</DEVICESETUP>";
    }

    // Keeps the order of the elements, which the comparisons in the tests depend on.
    std::vector<juce::MidiDeviceInfo> inputsIn (const juce::XmlElement& state)
    {
        std::vector<juce::MidiDeviceInfo> result;

        for (auto* e : state.getChildWithTagNameIterator ("MIDIINPUT"))
            result.push_back ({ e->getStringAttribute ("name"), e->getStringAttribute ("identifier") });

        return result;
    }

    /** Tells the watcher of a port change from another thread, as the announcement thread does,
        and runs the message loop until the condition holds; returns the milliseconds it took. */
    double announceAndWaitFor (MidiInputWatcher& watcher, const std::function<bool()>& condition)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::thread announcer ([&watcher] { watcher.portsMayHaveChanged(); });
        // Joined before the loop runs, so portsMayHaveChanged has to return without waiting for
        // the message thread; what it sets off there happens in the loop below.
        announcer.join();

        // A timeout gives a negative number, which no real duration can be, so callers check for
        // at least 0.0.
        if (! TestSupport::runLoopUntil (condition))
            return -1.0;

        return juce::Time::getMillisecondCounterHiRes() - start;
    }
}

//==============================================================================
/** The host's device manager with the setup the player chose (no audio device here), the player
    on a device clocked by the test, and MIDI ports that come and go. */
class MidiInputHotPlug : public ::testing::Test
{
protected:
    MidiInputHotPlug()
    {
        // The true marks the setup as the user's choice, which makes the manager keep a state that
        // can be saved even with no device.
        manager.setAudioDeviceSetup ({}, true);
    }

    // The parsed XML lasts until this method returns, so the pointer handed over is good for the
    // watcher's constructor and not beyond.
    void start (const juce::String& savedState)
    {
        const auto xml = juce::parseXML (savedState);
        watcher = std::make_unique<MidiInputWatcher> (manager, run.player, xml.get(), ports.inputs());
        watcher->identifierHashOf = hashOfStandIn;
    }

    /** A message from an open input reaches the device manager's MIDI callbacks: the player and
        the watcher. */
    void play (int input, const juce::MidiMessage& message)
    {
        // Both receivers get the same message with the same stamp, taken from the virtual clock
        // that blockMidi moves on.
        const auto stamped = message.withTimeStamp (TestSupport::PlayerInVirtualTime::seconds);
        run.player.handleIncomingMidiMessage (standInInput (input), stamped);
        watcher->handleIncomingMidiMessage (standInInput (input), stamped);
    }

    std::vector<juce::MidiMessage> blockMidi()
    {
        // Remembers how many events were logged so far, so just those from the two blocks below
        // are returned. The clock moves one block, 512 / 48000 s or about 10.7 ms, before each
        // run.
        const auto before = run.log->midiEvents().size();
        TestSupport::PlayerInVirtualTime::seconds += 512.0 / 48000.0;
        run.device.runBlock (run.player);
        TestSupport::PlayerInVirtualTime::seconds += 512.0 / 48000.0;
        run.device.runBlock (run.player);

        std::vector<juce::MidiMessage> result;
        const auto events = run.log->midiEvents();

        for (auto i = before; i < events.size(); ++i)
            result.push_back (events[i].message);

        return result;
    }

    StandInPorts ports;
    juce::AudioDeviceManager manager;
    // The rate and block size must agree with the time step in blockMidi.
    TestSupport::PlayerInVirtualTime run { 48000.0, 512 };
    // Declared last and so destroyed first: it works with the manager, the player and the ports
    // above.
    std::unique_ptr<MidiInputWatcher> watcher;
};

TEST_F (MidiInputHotPlug, aTickedInputAbsentAtStartOpensWithinASecondOfItsPortAppearingAndStaysSaved)
{
    start (savedInputs ({ "Keys", "20-0" }));

    // While the keyboard is absent, its saved entry must survive under the old numbers, or the
    // tick would be lost at the next save.
    const auto whileAbsent = watcher->createStateXml();
    ASSERT_NE (whileAbsent, nullptr);
    EXPECT_EQ (inputsIn (*whileAbsent), (std::vector<juce::MidiDeviceInfo> { { "Keys", "20-0" } }));

    ports.present.add ({ "Other", "20-0" });   // another program took the keyboard's old numbers
    ports.present.add ({ "Keys", "24-0" });

    const auto ms = announceAndWaitFor (*watcher, [this] { return ports.open.contains ("24-0"); });
    // Checked apart from the limit below, because the -1 of a timeout would pass as less than
    // 1000.
    ASSERT_GE (ms, 0.0) << "the keyboard was never opened";
    EXPECT_LT (ms, 1000.0);
    EXPECT_FALSE (ports.open.contains ("20-0"));

    const auto afterwards = watcher->createStateXml();
    EXPECT_EQ (inputsIn (*afterwards), (std::vector<juce::MidiDeviceInfo> { { "Keys", "24-0" } }));
}

TEST_F (MidiInputHotPlug, anInputNeverTickedIsNotOpenedWhenItsPortAppears)
{
    start (savedInputs ({}));
    ports.present.add ({ "Keys", "20-0" });

    bool announced = false;
    juce::MessageManager::callAsync ([&announced] { announced = true; });
    watcher->portsMayHaveChanged();
    TestSupport::runLoopUntil ([&announced] { return announced; });
    // The condition cannot hold, so the loop runs the full 200 ms and gives an unwanted opening
    // time to show itself.
    TestSupport::runLoopUntil ([] { return false; }, 200);

    EXPECT_TRUE (ports.open.isEmpty());
    EXPECT_TRUE (inputsIn (*watcher->createStateXml()).empty());
}

TEST_F (MidiInputHotPlug, anInputPulledOutWithKeysDownReleasesThemAndPlaysAgainUnderNewNumbers)
{
    ports.present.add ({ "Keys", "20-0" });
    ports.present.add ({ "Pads", "28-0" });
    ports.open = { "20-0", "28-0" };   // as the framework opens saved inputs at start
    start (savedInputs ({ "Keys", "20-0", "Pads", "28-0" }));

    // Keys is left with note 60 on channel 1, note 72 on channel 2 and the sustain pedal down.
    // Note 64 is let go before the unplugging, so it must not be among the releases.
    play (0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    play (0, juce::MidiMessage::noteOn (2, 72, (juce::uint8) 100));
    play (0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    play (0, juce::MidiMessage::noteOff (1, 64));
    play (0, juce::MidiMessage::controllerEvent (1, 64, 127));
    play (2, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100));   // held on the other keyboard
    // Takes the played notes out of the way, so the next call returns just what the unplugging
    // caused.
    blockMidi();

    ports.present.remove (0);
    ASSERT_GE (announceAndWaitFor (*watcher, [this] { return ! ports.open.contains ("20-0"); }), 0.0);

    std::vector<juce::String> released;
    // Compared as descriptions, which leave out the time stamp.
    for (const auto& m : blockMidi())
        released.push_back (m.getDescription());

    EXPECT_EQ (released, (std::vector<juce::String> { juce::MidiMessage::noteOff (1, 60).getDescription(),
                                                      juce::MidiMessage::noteOff (2, 72).getDescription(),
                                                      juce::MidiMessage::controllerEvent (1, 64, 0).getDescription() }));
    EXPECT_FALSE (run.player.keyboardState.isNoteOn (1, 60));
    EXPECT_FALSE (run.player.keyboardState.isNoteOn (2, 72));
    // The note held on Pads stays down: the release covers the input that went away, not the whole
    // keyboard.
    EXPECT_TRUE (run.player.keyboardState.isNoteOn (1, 48));
    EXPECT_TRUE (ports.open.contains ("28-0"));

    ports.present.add ({ "Keys", "32-0" });
    ASSERT_GE (announceAndWaitFor (*watcher, [this] { return ports.open.contains ("32-0"); }), 0.0);

    play (3, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    const auto again = blockMidi();
    // Just the new note arrives, with no late release behind it.
    ASSERT_EQ (again.size(), 1u);
    EXPECT_TRUE (again[0].isNoteOn());

    // Keys keeps its first place in the saved list although its new port was added after Pads.
    EXPECT_EQ (inputsIn (*watcher->createStateXml()),
               (std::vector<juce::MidiDeviceInfo> { { "Keys", "32-0" }, { "Pads", "28-0" } }));
}

TEST_F (MidiInputHotPlug, oneKeyboardIsSavedOnceWhateverNumbersItHasHad)
{
    struct Case { const char* what; juce::StringArray saved; std::vector<juce::MidiDeviceInfo> present;
                  std::vector<juce::MidiDeviceInfo> expected; };

    // Saved entries of one name fold into one unless both ports are present. With "28-0" present
    // the two become that one; with nothing present the first saved, "20-0", stays.
    const Case cases[] {
        { "present under new numbers", { "Keys", "20-0", "Keys", "24-0" }, { { "Keys", "28-0" } }, { { "Keys", "28-0" } } },
        { "absent", { "Keys", "20-0", "Keys", "24-0" }, {}, { { "Keys", "20-0" } } },
        { "two of one name, both present", { "Keys", "20-0", "Keys", "24-0" }, { { "Keys", "20-0" }, { "Keys", "24-0" } },
          { { "Keys", "20-0" }, { "Keys", "24-0" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The old watcher goes before the ports change, since start would otherwise build the new
        // one while the old one still exists.
        watcher.reset();
        ports.present.clearQuick();
        for (const auto& d : c.present)
            ports.present.add (d);
        ports.open.clear();
        start (savedInputs (c.saved));

        EXPECT_EQ (inputsIn (*watcher->createStateXml()), c.expected);
    }
}

TEST_F (MidiInputHotPlug, aChangedListIsAnnouncedByTheDeviceManagerSoAnOpenDialogListsItAndAnUntickedInputIsForgotten)
{
    ports.present.add ({ "Keys", "20-0" });
    ports.open = { "20-0" };
    start (savedInputs ({ "Keys", "20-0" }));

    struct Counter final : juce::ChangeListener
    {
        int changes = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++changes; }
    } counter;

    // Change messages arrive through the message loop, so the count rises while announceAndWaitFor
    // runs it.
    manager.addChangeListener (&counter);
    ports.present.add ({ "Pads", "28-0" });
    EXPECT_GE (announceAndWaitFor (*watcher, [&counter] { return counter.changes > 0; }), 0.0);
    EXPECT_FALSE (ports.open.contains ("28-0"));
    // The manager belongs to the fixture and outlives this local listener, so the listener has to
    // be taken off before the test ends.
    manager.removeChangeListener (&counter);

    ports.open.clear();   // the player unticks it in the dialog
    // Present but not open reads as unticked, unlike an absent port, whose entry is kept.
    EXPECT_TRUE (inputsIn (*watcher->createStateXml()).empty());

    // The forgotten keyboard comes back under new numbers; its familiar name must not be enough to
    // open it.
    ports.present.set (0, { "Keys", "24-0" });
    watcher->portsMayHaveChanged();
    TestSupport::runLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (ports.open.isEmpty());
}
