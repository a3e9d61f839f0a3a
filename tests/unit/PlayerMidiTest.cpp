// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/player/TavimorPluginProcessorPlayer.h"
#include "support/FakeAudioDevice.h"
#include "support/PlayerInVirtualTime.h"
#include "support/RecordingProcessor.h"

#include <gtest/gtest.h>

using TestSupport::FakeAudioDevice;
using TestSupport::ProcessorLog;
using TestSupport::RecordingProcessor;

namespace
{
    using Bytes = std::vector<juce::uint8>;

    Bytes bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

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
            player.audioDeviceAboutToStart (&device);
            attachProcessor();
        }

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
        std::shared_ptr<ProcessorLog> log = std::make_shared<ProcessorLog>();
        RecordingProcessor processor { log };
    };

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
        player.keyboardState.reset();

        for (const auto& m : c.before)
            fromDevice (m);

        nextBlock();

        fromDevice (c.message);
        const auto delivered = nextBlock();

        ASSERT_EQ (delivered.size(), 1u);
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
    EXPECT_TRUE (juce::MidiMessage (delivered.front().data(), (int) delivered.front().size()).isNoteOff());
}

TEST_F (PlayerMidi, messagesQueuedBeforeAPluginIsAttachedAreDiscardedWithTheirBlock)
{
    TearDown();
    player.audioDeviceAboutToStart (&device);

    fromDevice (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    device.runBlock (player);
    EXPECT_TRUE (player.keyboardState.isNoteOn (1, 60)) << "the state follows device notes even without a plug-in";

    attachProcessor();
    device.runBlock (player);
    EXPECT_TRUE (log->midiEvents().empty());

    fromDevice (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
    EXPECT_EQ (nextBlock().size(), 1u);
}
