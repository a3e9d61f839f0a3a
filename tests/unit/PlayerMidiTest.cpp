// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/player/TavimorPluginProcessorPlayer.h"
#include "support/FakeAudioDevice.h"
#include "support/PlayerInVirtualTime.h"
#include "support/RecordingProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using TestSupport::FakeAudioDevice;
using TestSupport::ProcessorLog;
using TestSupport::RecordingProcessor;

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Drives the player by hand as an audio device would and checks which MIDI reaches a recording
    // processor. Messages enter through handleIncomingMidiMessage or the on-screen keyboard state,
    // wait for device.runBlock, and then appear in the log that the test shares with the
    // processor. nextBlock runs one block and returns only what that block added, so tests call it
    // first to clear away earlier messages. The keyboard state is checked as well, because it
    // follows device notes too.
    Bytes bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    // JUCE stamps device input in seconds of the high-resolution millisecond counter, hence the
    // factor: 2500 ms becomes 2.5.
    juce::MidiMessage stamped (juce::MidiMessage m)
    {
        m.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        return m;
    }

    // The player as a running device drives it, with a plug-in attached the way the host
    // attaches one.
    class PlayerMidi : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The device is announced first, so its rate and block size are known by the time
            // setProcessor runs.
            player.audioDeviceAboutToStart (&device);
            attachProcessor();
        }

        // The processor is declared after the player and so is destroyed before it; the player has
        // to let go of it here or it would keep a dangling pointer.
        void TearDown() override
        {
            player.keyboardState.removeListener (player.getOnScreenNoteListener());
            player.setProcessor (nullptr);
            player.audioDeviceStopped();
        }

        void attachProcessor()
        {
            player.setProcessor (&processor);
            player.keyboardState.addListener (player.getOnScreenNoteListener());
        }

        void fromDevice (const juce::MidiMessage& m)
        {
            player.handleIncomingMidiMessage (nullptr, stamped (m));
        }

        /** Runs one block and returns the MIDI the plug-in got in it. */
        std::vector<Bytes> nextBlock()
        {
            // The log grows over the whole test, so its size before the block marks where the new
            // events begin: with 4 events before and 5 after, only index 4 is returned.
            const auto before = log->midiEvents().size();
            device.runBlock (player);

            std::vector<Bytes> delivered;
            const auto all = log->midiEvents();

            for (auto i = before; i < all.size(); ++i)
                delivered.push_back (bytesOf (all[i].message));

            return delivered;
        }

        TavimorPluginProcessorPlayer player;
        FakeAudioDevice device { 48000.0, 512 };
        // Declared before the processor, whose initialiser uses it.
        std::shared_ptr<ProcessorLog> log = std::make_shared<ProcessorLog>();
        RecordingProcessor processor { log };
    };

    // The messages in before are delivered and drained first; then message alone must arrive
    // exactly once, and the keyboard state must match the two note lists.
    struct DeviceCase
    {
        const char* name;
        std::vector<juce::MidiMessage> before;
        juce::MidiMessage message;
        std::vector<std::pair<int, int>> heldAfter; // (channel, note)
        std::vector<std::pair<int, int>> releasedAfter;
    };
}

TEST_F (PlayerMidi, eachDeviceMessageReachesThePluginOnceAndTheStateFollowsItsChannel)
{
    using M = juce::MidiMessage;

    const DeviceCase cases[] = {
        { "note-on", {}, M::noteOn (1, 60, (juce::uint8) 100), { { 1, 60 } }, {} },
        { "note-off for a held note", { M::noteOn (1, 60, (juce::uint8) 100) }, M::noteOff (1, 60, (juce::uint8) 64), {}, { { 1, 60 } } },
        { "note-on with velocity 0 for a held note", { M::noteOn (2, 61, (juce::uint8) 90) }, M::noteOn (2, 61, (juce::uint8) 0), {}, { { 2, 61 } } },
        { "note-off for a note not held", {}, M::noteOff (4, 70, (juce::uint8) 0), {}, { { 4, 70 } } },
        { "note-off on another channel",
          { M::noteOn (1, 60, (juce::uint8) 100), M::noteOn (2, 60, (juce::uint8) 100) },
          M::noteOff (3, 60, (juce::uint8) 0),
          { { 1, 60 }, { 2, 60 } }, { { 3, 60 } } },
        { "note-off on one of two channels",
          { M::noteOn (1, 62, (juce::uint8) 100), M::noteOn (2, 62, (juce::uint8) 100) },
          M::noteOff (1, 62, (juce::uint8) 0),
          { { 2, 62 } }, { { 1, 62 } } },
        { "controller 123 releases only its channel",
          { M::noteOn (5, 60, (juce::uint8) 100), M::noteOn (5, 64, (juce::uint8) 100), M::noteOn (6, 60, (juce::uint8) 100) },
          M::allNotesOff (5),
          { { 6, 60 } }, { { 5, 60 }, { 5, 64 } } },
        { "pitch bend", {}, M::pitchWheel (1, 9000), {}, {} },
        { "program change", {}, M::programChange (3, 7), {}, {} },
        { "other controller", {}, M::controllerEvent (1, 64, 127), {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears notes the previous case left held, such as channel 1 note 60 after the first one.
        player.keyboardState.reset();

        for (const auto& m : c.before)
            fromDevice (m);

        // Drains the preparing messages, so that the single delivery expected below can only be
        // c.message.
        nextBlock();

        fromDevice (c.message);
        const auto delivered = nextBlock();

        ASSERT_EQ (delivered.size(), 1u);
        // Compared byte by byte: a note-on with velocity 0 has to arrive as sent and not as a
        // note-off, although the keyboard state counts it as a release.
        EXPECT_EQ (delivered.front(), bytesOf (c.message));

        for (auto [channel, note] : c.heldAfter)
            EXPECT_TRUE (player.keyboardState.isNoteOn (channel, note)) << channel << "/" << note;

        for (auto [channel, note] : c.releasedAfter)
            EXPECT_FALSE (player.keyboardState.isNoteOn (channel, note)) << channel << "/" << note;
    }
}

// The framework's ALSA input stamps in whole milliseconds; the player places a device message by
// when it arrives, on its own clock (here a virtual one).
TEST (PlayerMidiArrival, deviceMessagesKeepTheirArrivalOrderAndTheirArrivalTimesNotTheirStamps)
{
    using TestSupport::PlayerInVirtualTime;
    constexpr double period = 512.0 / 48000.0;
    PlayerInVirtualTime::seconds = 500.0;
    PlayerInVirtualTime device (48000.0, 512);
    device.device.runBlock (device.player);

    // Three messages 1 ms apart, all stamped as the framework's input stamps them within one
    // millisecond of its counter.
    for (int i = 0; i < 3; ++i)
    {
        PlayerInVirtualTime::seconds = 500.0 + 0.0004 + 0.001 * i;
        auto m = juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100);
        m.setTimeStamp (500.0);
        device.player.handleIncomingMidiMessage (nullptr, m);
    }

    // The device calls back one block period after the last block.
    PlayerInVirtualTime::seconds = 500.0 + period;
    device.device.runBlock (device.player);
    const auto events = device.log->midiEvents();
    ASSERT_EQ (events.size(), 3u);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (events[(size_t) i].message.getNoteNumber(), 60 + i);

    // 1 ms at 48 kHz is 48 samples, from 0.4 ms (19 samples) into the block.
    EXPECT_NEAR (events[0].samplePosition, 19, 1);
    EXPECT_NEAR (events[1].samplePosition - events[0].samplePosition, 48, 1);
    EXPECT_NEAR (events[2].samplePosition - events[1].samplePosition, 48, 1);
}

TEST_F (PlayerMidi, onScreenKeyboardNotesReachThePluginOnce)
{
    nextBlock();

    player.keyboardState.noteOn (1, 48, 1.0f);
    auto delivered = nextBlock();
    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (delivered.front(), bytesOf (juce::MidiMessage::noteOn (1, 48, 1.0f)));

    player.keyboardState.noteOff (1, 48, 0.0f);
    delivered = nextBlock();
    ASSERT_EQ (delivered.size(), 1u);
    // Only the kind of message is checked, which leaves the release velocity open.
    EXPECT_TRUE (juce::MidiMessage (delivered.front().data(), (int) delivered.front().size()).isNoteOff());
}

TEST_F (PlayerMidi, messagesQueuedBeforeAPluginIsAttachedAreDiscardedWithTheirBlock)
{
    // Called by hand to get a player without a processor. The fixture calls it again at the end,
    // so attachProcessor has to restore the listener and the processor before then.
    TearDown();
    player.audioDeviceAboutToStart (&device);

    fromDevice (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    device.runBlock (player);
    EXPECT_TRUE (player.keyboardState.isNoteOn (1, 60)) << "the state follows device notes even without a plug-in";

    attachProcessor();
    device.runBlock (player);
    EXPECT_TRUE (log->midiEvents().empty());

    // A new message does arrive, so the empty log above is not due to a processor that receives
    // nothing.
    fromDevice (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    EXPECT_EQ (nextBlock().size(), 1u);
}

// The framework's VST wrapper holds 256 events when prepared and grows its list on the audio
// thread for more, so the player hands the plug-in at most 256 a call: a block with more is
// played in several calls, each event at its own sample where the calls allow; messages beyond
// 256 that share a sample play one sample later for each further 256, and what the block has no
// samples left for starts the next block.
TEST (PlayerMidiArrival, aBlockOfMoreThan256MessagesIsPlayedInCallsOfAtMost256EachMessageAtItsOwnSampleWherePossible)
{
    using TestSupport::PlayerInVirtualTime;
    constexpr int blockSize = 512;
    constexpr double rate = 48000.0, period = blockSize / rate;

    struct Case
    {
        const char* name;
        int count;
        std::function<double (int)> arrival;            // in periods after the window's start
        std::function<int (int)> expectedFrame;          // from the start of the block after it
    };

    const Case cases[] = {
        { "300 spread over the block", 300, [] (int i) { return (i + 0.5) / 300.0; },
          [] (int i) { return (int) std::lround ((i + 0.5) / 300.0 * blockSize); } },
        { "600 at one sample", 600, [] (int) { return 100.0 / blockSize; }, [] (int i) { return 100 + i / 256; } },
        { "600 at the last sample", 600, [] (int) { return 511.0 / blockSize; },
          [] (int i) { return i < 256 ? 511 : blockSize + (i - 256) / 256; } },
        { "the whole queue at once", (int) MidiMessageQueue::numSlots, [] (int) { return 0.25; },
          [] (int i) { return blockSize / 4 + i / 256; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayerInVirtualTime::seconds = 700.0;
        PlayerInVirtualTime device (rate, blockSize);
        device.device.runBlock (device.player);

        for (int i = 0; i < c.count; ++i)
        {
            PlayerInVirtualTime::seconds = 700.0 + c.arrival (i) * period;
            device.player.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1 + i % 16, 1, i % 128));
        }

        for (int block = 1; block <= 3; ++block)
        {
            PlayerInVirtualTime::seconds = 700.0 + block * period;
            device.device.runBlock (device.player);
        }

        const auto events = device.log->midiEvents();
        ASSERT_EQ (events.size(), (size_t) c.count);

        // Each call's first sample on the device's timeline, from the start of the block after
        // the window.
        std::vector<int> callStart { -blockSize };

        for (auto length : device.log->blockLengths)
            callStart.push_back (callStart.back() + length);

        std::map<int, int> perCall;

        for (size_t i = 0; i < events.size(); ++i)
        {
            const auto& e = events[i];
            ASSERT_EQ (e.message.getChannel(), 1 + (int) i % 16) << "order, at " << i;
            ASSERT_EQ (e.message.getControllerValue(), (int) i % 128) << "order, at " << i;
            ++perCall[e.block];
            EXPECT_NEAR (callStart[(size_t) e.block] + e.samplePosition, c.expectedFrame ((int) i), 1) << "message " << i;
        }

        for (auto [call, n] : perCall)
            EXPECT_LE (n, 256) << "call " << call;

        EXPECT_EQ (device.player.getNumDroppedMidiMessages(), 0u);
    }
}
