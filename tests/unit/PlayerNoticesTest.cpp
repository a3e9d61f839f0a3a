// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/status/PlayerNotices.h"
#include "support/MessageLoop.h"
#include "support/PlayerInVirtualTime.h"

#include <gtest/gtest.h>

namespace
{
    using TestSupport::PlayerInVirtualTime;
    using Kind = HostNotices::Kind;

    constexpr int quietMs = 400;

    /** A player on a device clocked by hand, and the notices of what it counts, told at once
        after a device start and gone after a short quiet. */
    struct PlayerNoticesRig
    {
        explicit PlayerNoticesRig (int startGraceMs = 0) : watch (run.player, notices, { quietMs, startGraceMs }) {}

        void playBlock()
        {
            PlayerInVirtualTime::seconds += 256 / 48000.0;
            run.device.runBlock (run.player);
        }

        // The device's own count of under-runs grows, as ALSA's does for each dropout.
        void dropOut (int times)
        {
            run.device.xruns += times;
            playBlock();
        }

        // A check after each of the device's next blocks: a dropout is told once the device has
        // played on after it for a whole check.
        void checkWhilePlaying (int checks = 3)
        {
            for (int i = 0; i < checks; ++i)
            {
                playBlock();
                watch.check();
            }
        }

        bool waitQuietlyUntilGone (Kind kind)
        {
            return TestSupport::runLoopUntil ([&] { watch.check(); return ! notices.isShown (kind); }, 10 * quietMs);
        }

        PlayerInVirtualTime run { 48000.0, 256 };
        HostNotices notices;
        PlayerNotices watch;
    };
}

TEST (PlayerNotices, dropoutsWhilePlayingAreCountedInOneLineThatGoesAfterAQuietSpell)
{
    PlayerInVirtualTime::seconds = 1000.0;
    PlayerNoticesRig rig;
    rig.watch.check();
    EXPECT_TRUE (rig.notices.getLines().isEmpty());

    rig.dropOut (3);
    rig.checkWhilePlaying();
    EXPECT_EQ (rig.notices.getText (Kind::dropouts), PlayerNotices::describeDropouts (3));
    EXPECT_EQ (PlayerNotices::describeDropouts (3), "3 dropouts while playing: a larger buffer in \"Options\" may help.");

    rig.dropOut (2);
    rig.checkWhilePlaying();
    EXPECT_EQ (rig.notices.getText (Kind::dropouts), PlayerNotices::describeDropouts (5));

    ASSERT_TRUE (rig.waitQuietlyUntilGone (Kind::dropouts));

    // A new burst counts afresh.
    rig.dropOut (1);
    rig.checkWhilePlaying();
    EXPECT_EQ (rig.notices.getText (Kind::dropouts), "1 dropout while playing: a larger buffer in \"Options\" may help.");
}

TEST (PlayerNotices, dropoutsAsADeviceStartsAreNotTold)
{
    PlayerInVirtualTime::seconds = 1000.0;
    PlayerNoticesRig rig (60000);
    rig.watch.check();
    rig.dropOut (4);
    rig.watch.check();
    EXPECT_FALSE (rig.notices.isShown (Kind::dropouts));

    // Nor the last blocks of a device that went away: it stopped before it played on.
    PlayerNoticesRig goingAway;
    goingAway.watch.check();
    goingAway.dropOut (2);
    goingAway.watch.check();
    goingAway.run.player.audioDeviceStopped();
    goingAway.watch.check();
    goingAway.run.player.audioDeviceAboutToStart (&goingAway.run.device);
    goingAway.watch.check();
    goingAway.watch.check();
    EXPECT_FALSE (goingAway.notices.isShown (Kind::dropouts));

    // Nor while no device plays.
    PlayerNoticesRig stopped;
    stopped.watch.check();
    stopped.run.player.audioDeviceStopped();
    stopped.run.device.xruns += 2;
    stopped.watch.check();
    EXPECT_FALSE (stopped.notices.isShown (Kind::dropouts));
    stopped.run.player.audioDeviceAboutToStart (&stopped.run.device);
}

TEST (PlayerNotices, midiLostOnTheWayToTheInstrumentIsToldWithItsCount)
{
    PlayerInVirtualTime::seconds = 1000.0;
    PlayerNoticesRig rig;
    rig.watch.check();

    // More than the queue holds, with no block to take them.
    for (int i = 0; i < 5000; ++i)
    {
        auto m = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        m.setTimeStamp (PlayerInVirtualTime::seconds);
        rig.run.player.handleIncomingMidiMessage (nullptr, m);
    }

    rig.watch.check();
    const auto lost = rig.run.player.getNumDroppedMidiMessages();
    ASSERT_GT (lost, 0u);
    EXPECT_EQ (rig.notices.getText (Kind::midiLost), juce::String (lost) + " MIDI messages were lost on the way to the instrument.");
    EXPECT_FALSE (rig.notices.isShown (Kind::dropouts));

    ASSERT_TRUE (rig.waitQuietlyUntilGone (Kind::midiLost));
}
