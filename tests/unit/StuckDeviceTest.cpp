// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/AbandonedAudioDevices.h"
#include "host/devices/AudioDeviceReconnector.h"
#include "host/devices/GuardedAudioDeviceType.h"
#include "support/MessageLoop.h"
#include "support/ReconnectorRig.h"
#include "support/StuckThreadAudioDevice.h"

#include <gtest/gtest.h>

namespace
{
    using TestSupport::StuckThreadAudioDevice;
    using TestSupport::StuckThreadAudioDeviceType;

    /** The framework's order on a desktop: the guarded type that the framework chooses first
        ("ALSA", watched for stalls), then another that lists a device too. */
    struct Devices
    {
        std::atomic<StuckThreadAudioDevice*> first { nullptr }, spare { nullptr };
    };

    class DesktopManager final : public juce::AudioDeviceManager
    {
    public:
        explicit DesktopManager (Devices& d) : devices (d) {}

        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
        {
            types.add (new GuardedAudioDeviceType (std::make_unique<StuckThreadAudioDeviceType> (&devices.first)));
            types.add (new StuckThreadAudioDeviceType (&devices.spare, "Spare"));
        }

    private:
        Devices& devices;
    };

    /** The manager opened by the framework's defaults, a callback counting starts, stops and
        blocks, and a reconnector watching them. Message thread. */
    struct Rig
    {
        Rig()
        {
            manager.addAudioCallback (&callback);
            manager.initialise (0, 2, nullptr, true);
        }

        ~Rig()
        {
            manager.removeAudioCallback (&callback);
        }

        bool plays()
        {
            const auto before = callback.progress.read().blocks;
            return TestSupport::runLoopUntil ([&] { return callback.progress.read().blocks > before + 10; });
        }

        Devices devices;
        DesktopManager manager { devices };
        TestSupport::StartsAndStops callback;
        int changes = 0;
        AudioDeviceReconnector reconnector { manager, callback.progress, [this] { ++changes; } };
    };
}

//==============================================================================
TEST (StuckDevice, aDeviceWhoseThreadStaysInItsDriverIsLeftBehindNotCancelledAndTheNextTypeIsOpened)
{
    Rig rig;
    ASSERT_EQ (rig.manager.getCurrentAudioDeviceType(), "ALSA");
    ASSERT_TRUE (rig.plays());
    const auto leftBehindBefore = AbandonedAudioDevices::count();

    // The thread goes into its driver for good: the stall watch closes the device, which is left
    // behind with its thread (cancelling the thread would take the process down).
    rig.devices.first.load()->getStuck();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.getAbandonedDeviceName().isNotEmpty(); }));

    EXPECT_EQ (rig.reconnector.getAbandonedDeviceName(), "ALSA: default");
    EXPECT_EQ (AbandonedAudioDevices::count(), leftBehindBefore + 1);
    EXPECT_FALSE (rig.devices.first.load()->threadEnded());
    EXPECT_FALSE (rig.reconnector.isWaiting()) << "a device left behind is not waited for: reopening it would leave another";
    EXPECT_EQ (rig.callback.stops, 1) << "the player hears the device stop";
    EXPECT_EQ (rig.changes, 1) << "the owner is told, to say so in the window";

    // The framework had chosen the device: the next type's default plays instead, still as the
    // framework's choice, not stored as the player's.
    EXPECT_EQ (rig.manager.getCurrentAudioDeviceType(), "Spare");
    EXPECT_EQ (rig.callback.starts, 2);
    EXPECT_TRUE (rig.plays());
    EXPECT_EQ (rig.manager.createStateXml(), nullptr);
}

TEST (StuckDevice, aGuardedDeviceWhoseThreadEndedByItselfIsClosedAndWaitedForAsALostOne)
{
    Rig rig;
    ASSERT_TRUE (rig.plays());
    const auto leftBehindBefore = AbandonedAudioDevices::count();

    rig.devices.first.load()->endByItself();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.isWaiting(); }));
    EXPECT_EQ (AbandonedAudioDevices::count(), leftBehindBefore);
    EXPECT_EQ (rig.reconnector.getAbandonedDeviceName(), "");
    EXPECT_EQ (rig.reconnector.getLostDeviceName(), "ALSA: default");
    EXPECT_EQ (rig.callback.stops, 1);
}

TEST (StuckDevice, aGuardedDeviceWhoseThreadStillTurnsIsClosedWithItsThreadAsAnyOther)
{
    Rig rig;
    ASSERT_TRUE (rig.plays());
    const auto leftBehindBefore = AbandonedAudioDevices::count();

    // Stopped first, as the manager does when it changes the setup: the thread turns on, playing
    // silence, and the close finds it back at once.
    rig.manager.closeAudioDevice();
    EXPECT_EQ (AbandonedAudioDevices::count(), leftBehindBefore);
    EXPECT_EQ (rig.callback.stops, 1);

    // The device went with the guard, its thread joined; the type opens and plays again.
    rig.manager.restartLastAudioDevice();
    EXPECT_EQ (rig.manager.getCurrentAudioDeviceType(), "ALSA");
    EXPECT_TRUE (rig.plays());
    EXPECT_EQ (rig.reconnector.getAbandonedDeviceName(), "");
}
