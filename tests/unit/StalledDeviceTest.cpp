// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/AudioDeviceReconnector.h"
#include "host/devices/InstrumentOverloadWatch.h"
#include "host/player/TavimorPluginProcessorPlayer.h"
#include "support/MessageLoop.h"
#include "support/PlayerInVirtualTime.h"
#include "support/ReconnectorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    /** What a device's thread does, as the framework's ALSA device does when the sound server
        behind it goes away: it plays in real time, spins (blocks far faster than real time), ends,
        waits in the driver for good, or fails every write and recovers (an under-run counted
        per block) at a pace near real time, as a spinning thread slowed by a sanitizer or a loaded
        machine does. A device on a loaded machine plays in real time with an occasional under-run. */
    enum class Behaviour { plays, spins, ends, blocks, underrunsEveryBlock, playsWithSomeUnderruns, startsLate,
                           waitsForItsLateCallbacks };
    const char* const behaviourNames[] { "plays", "spins", "ends", "blocks", "underruns every block",
                                         "plays with some under-runs", "starts late",
                                         "waits for its late callbacks" };

    // An idle sound server's sink wakes only now and then (a null sink every 2 s), and a card
    // resumed from suspend takes its time; the first block comes that late.
    constexpr int lateStartMs = 2000;

    // What a card does from its first block; a test changes it for the card its rig opens.
    Behaviour behaviourOfNewCards = Behaviour::plays;

    /** A card behind a sound server: "ALSA" as the framework names its type, so that the host
        watches it for stalls. Its one device opens only while canOpen. */
    struct Card
    {
        static constexpr const char* deviceName = "default";
        std::atomic<Behaviour> behaviour { behaviourOfNewCards };
        std::atomic<bool> canOpen { true };
        std::atomic<int> xruns { 0 };
        std::atomic<const float*> lastBlock { nullptr };   // the buffer the device's thread played last
        std::atomic<int> looks { 0 };                      // scans off the message thread: the reconnector's looks
    };

    class CardDevice final : public juce::AudioIODevice
    {
    public:
        explicit CardDevice (Card& c) : juce::AudioIODevice (Card::deviceName, "ALSA"), card (c) {}
        ~CardDevice() override                                  { close(); }

        juce::StringArray getOutputChannelNames() override      { return { "out_1", "out_2" }; }
        juce::StringArray getInputChannelNames() override       { return {}; }
        juce::Array<double> getAvailableSampleRates() override  { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override     { return { blockSize }; }
        int getDefaultBufferSize() override                     { return blockSize; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
        {
            if (! card.canOpen)
                return "the server is not running";

            deviceIsOpen = true;
            return {};
        }

        void close() override
        {
            stop();
            deviceIsOpen = false;
        }

        bool isOpen() override                                  { return deviceIsOpen; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            stop();
            callback = newCallback;
            callback->audioDeviceAboutToStart (this);
            quit = false;
            thread = std::thread ([this] { run(); });
        }

        void stop() override
        {
            if (! thread.joinable())
                return;

            quit = true;
            wakeUp.signal();
            thread.join();
            callback->audioDeviceStopped();
            callback = nullptr;
        }

        bool isPlaying() override                               { return callback != nullptr; }
        juce::String getLastError() override                    { return {}; }
        int getCurrentBufferSizeSamples() override              { return blockSize; }
        double getCurrentSampleRate() override                  { return 48000.0; }
        int getCurrentBitDepth() override                       { return 32; }
        juce::BigInteger getActiveOutputChannels() const override   { return 3; }
        juce::BigInteger getActiveInputChannels() const override    { return {}; }
        int getOutputLatencyInSamples() override                { return 0; }
        int getInputLatencyInSamples() override                 { return 0; }
        int getXRunCount() const noexcept override              { return card.xruns; }

        static constexpr int blockSize = 256;

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);

            constexpr int periodMs = blockSize * 1000 / 48000;

            if (card.behaviour == Behaviour::startsLate)
                wakeUp.wait (lateStartMs);

            for (int block = 0; ! quit; ++block)
            {
                switch (card.behaviour.load())
                {
                    case Behaviour::ends:   return;
                    case Behaviour::blocks: wakeUp.wait(); continue;
                    // Each turn's write fails and is recovered from as an under-run.
                    case Behaviour::spins:  ++card.xruns; break;
                    case Behaviour::plays:
                    case Behaviour::startsLate: wakeUp.wait (periodMs); break;

                    case Behaviour::underrunsEveryBlock:
                        wakeUp.wait (2 * periodMs);
                        ++card.xruns;
                        break;

                    case Behaviour::playsWithSomeUnderruns:
                        wakeUp.wait (periodMs);
                        card.xruns += block % 4 == 0 ? 1 : 0;
                        break;

                    // Its callback came back after the buffer ran dry, each time: it writes at
                    // once, and under-runs.
                    case Behaviour::waitsForItsLateCallbacks:
                        ++card.xruns;
                        break;
                }

                card.lastBlock = buffer.getReadPointer (0);
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2, blockSize, {});
            }
        }

        Card& card;
        bool deviceIsOpen = false;
        juce::AudioIODeviceCallback* callback = nullptr;
        std::atomic<bool> quit { false };
        juce::WaitableEvent wakeUp;
        std::thread thread;
    };

    class CardType final : public juce::AudioIODeviceType
    {
    public:
        explicit CardType (Card& c) : juce::AudioIODeviceType ("ALSA"), card (c) {}

        void scanForDevices() override
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++card.looks;
        }
        juce::StringArray getDeviceNames (bool input) const override  { return input ? juce::StringArray() : juce::StringArray (Card::deviceName); }
        int getDefaultDeviceIndex (bool) const override                { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* d, bool input) const override { return d != nullptr && ! input ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override              { return true; }

        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
        {
            return output == Card::deviceName ? new CardDevice (card) : nullptr;
        }

    private:
        Card& card;
    };



    /** The reconnector's rig on the card. */
    struct Rig : TestSupport::ReconnectorRig<CardType, Card>
    {
        Card& card = source;

        int windowsJudged() const { return reconnector.getStalledDeviceWatch().getNumWindowsJudged(); }

        /** Waits until the watch has judged `count` more windows of the device (and let it be),
            or has treated it as lost; returns whether either came. */
        bool waitForWindowsJudged (int count)
        {
            const auto target = windowsJudged() + count;
            return TestSupport::runLoopUntil ([&] { return windowsJudged() >= target || reconnector.isWaiting(); });
        }

        /** Waits until the reconnector has looked for the card `count` more times, and what the
            looks found has been handled. */
        bool waitForLooks (int count)
        {
            const auto target = card.looks + count;
            return TestSupport::runLoopUntil ([&] { return card.looks >= target; }) && TestSupport::runPostedMessages();
        }
    };

    constexpr double periodMs = CardDevice::blockSize * 1000.0 / 48000.0;

    /** The card with a player on it whose instrument takes a share of each block's period, and
        the watch that tells the musician when that share is too much. */
    struct OverloadRig : Rig
    {
        explicit OverloadRig (double shareOfPeriod)   { callback.blockCostMs = shareOfPeriod * periodMs; }

        HostNotices notices;
        InstrumentOverloadWatch watch { manager, callback.progress, notices };

        /** Waits until the overload watch has judged `count` more windows. */
        bool waitForLoadWindowsJudged (int count)
        {
            const auto target = watch.getNumWindowsJudged() + count;
            return TestSupport::runLoopUntil ([&] { return watch.getNumWindowsJudged() >= target; });
        }
    };
}

//==============================================================================
TEST (StalledDevice, aDeviceThatPlaysInRealTimeIsLeftAloneAlsoWithAnOccasionalUnderrunOrAFirstBlockSecondsLate)
{
    for (const auto behaviour : { Behaviour::plays, Behaviour::playsWithSomeUnderruns, Behaviour::startsLate })
    {
        SCOPED_TRACE (behaviourNames[(int) behaviour]);
        behaviourOfNewCards = behaviour;
        Rig rig;
        behaviourOfNewCards = Behaviour::plays;
        ASSERT_EQ (rig.currentDevice(), Card::deviceName);

        // Judged over several windows (a late first block begins the first of them).
        ASSERT_TRUE (rig.waitForWindowsJudged (5));
        EXPECT_FALSE (rig.reconnector.isWaiting());
        EXPECT_EQ (rig.callback.starts, 1);
        EXPECT_EQ (rig.callback.stops, 0);
        EXPECT_NE (rig.card.lastBlock.load(), nullptr);
    }
}

TEST (StalledDevice, aDeviceThatUnderrunsEveryBlockBecauseTheInstrumentIsTooHeavyIsLeftAloneAndTheMusicianIsToldWhy)
{
    // The instrument needs 1.3 periods for each block: the device's every write comes after its
    // buffer ran dry. Closing the device would not help; a larger buffer would.
    behaviourOfNewCards = Behaviour::waitsForItsLateCallbacks;
    OverloadRig rig (1.3);
    behaviourOfNewCards = Behaviour::plays;
    ASSERT_EQ (rig.currentDevice(), Card::deviceName);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.notices.isShown (HostNotices::Kind::overload); }));
    EXPECT_LE (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
    // The figures are what the player measured: at least the 6.9 ms the instrument computes.
    const auto text = rig.notices.getText (HostNotices::Kind::overload);
    EXPECT_TRUE (text.startsWith ("The instrument needs ")) << text;
    EXPECT_TRUE (text.endsWith (" ms for each 5.3 ms block: choose a larger buffer in \"Options\".")) << text;
    EXPECT_GE (text.fromFirstOccurrenceOf ("needs ", false, false).getDoubleValue(), 6.9) << text;

    ASSERT_TRUE (rig.waitForWindowsJudged (5));
    EXPECT_FALSE (rig.reconnector.isWaiting());
    EXPECT_EQ (rig.callback.starts, 1);
    EXPECT_EQ (rig.callback.stops, 0);

    // The instrument keeps up again (fewer voices): the notice goes.
    rig.callback.blockCostMs = 0.3 * periodMs;
    rig.card.behaviour = Behaviour::plays;
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig.notices.isShown (HostNotices::Kind::overload); }));
    EXPECT_EQ (rig.callback.stops, 0);
}

TEST (StalledDevice, anInstrumentThatKeepsUpIsNotCalledOverloaded)
{
    for (const auto behaviour : { Behaviour::plays, Behaviour::playsWithSomeUnderruns })
    {
        SCOPED_TRACE (behaviourNames[(int) behaviour]);
        behaviourOfNewCards = behaviour;
        OverloadRig rig (0.5);
        behaviourOfNewCards = Behaviour::plays;

        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.callback.progress.read().blocks > 0; }));
        ASSERT_TRUE (rig.waitForLoadWindowsJudged (3));
        EXPECT_FALSE (rig.notices.isShown (HostNotices::Kind::overload));
    }
}

TEST (StalledDevice, theOverloadIsJudgedByTheShareOfThePeriodTheInstrumentTakes)
{
    struct Case { double busyMs, periodMs; bool wasOverloaded, underran, overloaded; };
    const Case cases[] {
        { 2.7, 5.3, false, false, false },     // half: keeps up
        { 2.7, 5.3, false, true,  false },     // an under-run on a loaded machine is not the instrument's
        { 4.5, 5.3, false, true,  true  },     // most of the period, and the device under-runs
        { 4.5, 5.3, false, false, false },     // most of it, and the device keeps up
        { 5.3, 5.3, false, false, true  },     // the whole period
        { 6.9, 5.3, false, false, true  },
        { 5.0, 5.3, true,  false, true  },     // a notice stays while the instrument is near the edge
        { 4.5, 5.3, true,  false, false },     // and goes once it has room to spare
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.busyMs) + " ms of " + juce::String (c.periodMs) + " ms");
        EXPECT_EQ (InstrumentOverloadWatch::isOverloaded ({ c.busyMs, c.periodMs }, c.wasOverloaded, c.underran),
                   c.overloaded);
    }

    // Two readings of the player's progress: 10 blocks of 256 frames at 48 kHz, 70 ms in them.
    DeviceProgress::Counts from, to;
    from.blocks = 5;
    from.frames = 5 * 256;
    from.busyNanoseconds = 1'000'000;
    to.blocks = 15;
    to.frames = 15 * 256;
    to.busyNanoseconds = 71'000'000;
    const auto load = InstrumentOverloadWatch::loadBetween (from, to, 48000.0);
    ASSERT_TRUE (load.has_value());
    EXPECT_DOUBLE_EQ (load->busyMsPerBlock, 7.0);
    EXPECT_NEAR (load->periodMsPerBlock, 5.333, 0.001);
    EXPECT_EQ (InstrumentOverloadWatch::describe (*load),
               "The instrument needs 7.0 ms for each 5.3 ms block: choose a larger buffer in \"Options\".");

    EXPECT_FALSE (InstrumentOverloadWatch::loadBetween (to, to, 48000.0).has_value()) << "no block, no judgement";
}

TEST (StalledDevice, theDevicesBlocksGoStraightToTheHostsCallbackWithNoneOfTheWatchsOwn)
{
    // The host's callback is attached after the watch here: were the watch a callback of the
    // manager too, the manager would hand the host's callback a scratch buffer to mix in.
    Card card;
    TestSupport::ManagerOf<CardType, Card> manager (card);
    TestSupport::StartsAndStops player;
    AudioDeviceReconnector reconnector (manager, player.progress, [] {});

    struct Listener final : public juce::AudioIODeviceCallback
    {
        explicit Listener (Card& c) : card (c) {}

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            ++blocks;
            inDevicesOwnBuffer += outputs[0] == card.lastBlock.load() ? 1 : 0;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        Card& card;
        std::atomic<int> blocks { 0 }, inDevicesOwnBuffer { 0 };
    } listener (card);

    manager.addAudioCallback (&listener);
    manager.initialise (0, 2, nullptr, true);
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return listener.blocks >= 10; }));
    manager.removeAudioCallback (&listener);
    manager.closeAudioDevice();

    EXPECT_EQ (listener.inDevicesOwnBuffer.load(), listener.blocks.load());
}

TEST (StalledDevice, aDeviceThatNeverPlaysItsFirstBlockIsTreatedAsLostOnceItsGraceIsOver)
{
    behaviourOfNewCards = Behaviour::blocks;
    const auto openedAt = juce::Time::getMillisecondCounterHiRes();
    Rig rig;
    behaviourOfNewCards = Behaviour::plays;
    ASSERT_EQ (rig.currentDevice(), Card::deviceName);

    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.isWaiting(); }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - openedAt, (double) lateStartMs) << "a first block may come seconds late";
    EXPECT_EQ (rig.currentDevice(), "none");
    EXPECT_EQ (rig.card.lastBlock.load(), nullptr);
}

TEST (StalledDevice, aDeviceWhoseThreadSpinsEndsBlocksOrUnderrunsEveryBlockIsTreatedAsLostAndReopenedOnceItOpensAgain)
{
    for (const auto behaviour : { Behaviour::spins, Behaviour::ends, Behaviour::blocks, Behaviour::underrunsEveryBlock })
    {
        const auto* names = behaviourNames;
        SCOPED_TRACE (names[(int) behaviour]);
        Rig rig;
        ASSERT_EQ (rig.currentDevice(), Card::deviceName);
        ASSERT_TRUE (rig.waitForWindowsJudged (1));
        ASSERT_FALSE (rig.reconnector.isWaiting()) << "it played before the server went";

        // The server goes: the device's thread misbehaves, and the device cannot be opened again.
        rig.card.canOpen = false;
        rig.card.behaviour = behaviour;
        const auto stalledAt = juce::Time::getMillisecondCounterHiRes();

        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.isWaiting(); }));
        std::printf ("[ figure   ] %s: noticed after %.0f ms\n", names[(int) behaviour],
                     juce::Time::getMillisecondCounterHiRes() - stalledAt);
        EXPECT_EQ (rig.currentDevice(), "none") << "the stalled device is closed, its thread with it";
        EXPECT_EQ (rig.callback.stops, 1) << "the player hears the device stop, and lets go of its notes";
        EXPECT_EQ (rig.waitingChanges, 1);
        EXPECT_EQ (rig.reconnector.getLostDeviceName(), "ALSA: default");

        // While the server is gone, looks at it change nothing.
        ASSERT_TRUE (rig.waitForLooks (3));
        EXPECT_TRUE (rig.reconnector.isWaiting());
        EXPECT_EQ (rig.callback.starts, 1);

        // The server is back: the same output opens again by itself.
        rig.card.behaviour = Behaviour::plays;
        rig.card.canOpen = true;
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig.reconnector.isWaiting(); }));
        EXPECT_EQ (rig.currentDevice(), Card::deviceName);
        EXPECT_EQ (rig.callback.starts, 2);
        EXPECT_EQ (rig.manager.createStateXml(), nullptr) << "reopening is not a choice of the player's to store";

        // And it is left alone while it plays.
        ASSERT_TRUE (rig.waitForWindowsJudged (3));
        EXPECT_FALSE (rig.reconnector.isWaiting());
    }
}

TEST (StalledDevice, onlyTheUnderrunsOfADeviceThatPlaysInRealTimeAreCountedAsDropoutsNotTheTurnsOfAStalledOne)
{
    // The player as the host has it on the card, with the reconnector and its watch; its thread
    // kept at normal priority, as one that spins must be in a test.
    ::setenv ("FENLOW_NORMAL_PRIORITY_AUDIO", "1", 1);
    Card card;
    TestSupport::ManagerOf<CardType, Card> manager { card };
    TavimorPluginProcessorPlayer player;
    manager.addAudioCallback (&player);
    manager.initialise (0, 2, nullptr, true);
    AudioDeviceReconnector reconnector { manager, player.getDeviceProgress(), [] {} };
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

    // Playing in real time, with a few under-runs of a loaded machine: they are dropouts.
    card.behaviour = Behaviour::playsWithSomeUnderruns;
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return player.getNumDropouts() > 0; }))
        << "the watch confirmed the device's under-runs while it played";
    const auto whilePlaying = player.getNumDropouts();

    // The server goes: the thread spins through an under-run per turn until the watch closes it.
    card.canOpen = false;
    card.behaviour = Behaviour::spins;
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return reconnector.isWaiting(); }));
    const auto xrunsOfTheSpin = card.xruns.load();
    EXPECT_GT (xrunsOfTheSpin, 1000) << "the thread spun";

    // Counted: what the device failed while it played, and none of the spin's, while the host
    // waits, once the device played again, and in the line at the end.
    const auto playedWindows = (std::uint64_t) (3 * StalledDeviceWatch::stallWindowMs / periodMs / 4);
    EXPECT_LE (player.getNumDropouts(), whilePlaying + playedWindows);

    card.behaviour = Behaviour::plays;
    card.canOpen = true;
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! reconnector.isWaiting(); }));
    EXPECT_LE (player.getNumDropouts(), whilePlaying + playedWindows);

    manager.closeAudioDevice();
    manager.removeAudioCallback (&player);
    EXPECT_LE (player.getNumDropouts(), whilePlaying + playedWindows);
    ::unsetenv ("FENLOW_NORMAL_PRIORITY_AUDIO");
}

TEST (StalledDevice, theWatchWakesTheHostOnlyWhileADeviceOfAWatchedTypeIsCurrent)
{
    Rig rig;
    ASSERT_EQ (rig.currentDevice(), Card::deviceName);
    StalledDeviceWatch watchingThisType { rig.manager, rig.callback.progress, { "ALSA" }, [] {} };
    StalledDeviceWatch watchingAnother { rig.manager, rig.callback.progress, { "JACK" }, [] {} };
    EXPECT_TRUE (watchingThisType.isWatching());
    EXPECT_FALSE (watchingAnother.isWatching());

    const auto setup = rig.manager.getAudioDeviceSetup();
    rig.manager.closeAudioDevice();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return ! watchingThisType.isWatching(); }));

    rig.manager.setAudioDeviceSetup (setup, false);
    ASSERT_EQ (rig.currentDevice(), Card::deviceName);
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return watchingThisType.isWatching(); }));
    EXPECT_FALSE (watchingAnother.isWatching());
}

TEST (StalledDevice, thePlayerCountsTheBlocksAndFramesOfEveryCallbackWithOrWithoutAnInstrumentAndEachStartAndStop)
{
    using TestSupport::PlayerInVirtualTime;
    PlayerInVirtualTime::seconds = 1000.0;
    PlayerInVirtualTime run (48000.0, 256);
    const auto& progress = run.player.getDeviceProgress();
    ASSERT_TRUE (progress.read().running);
    const auto afterStart = progress.read().startsAndStops;

    for (const auto withInstrument : { true, true, false })
    {
        run.player.setProcessor (withInstrument ? &run.processor : nullptr);
        PlayerInVirtualTime::seconds += 256 / 48000.0;
        run.device.runBlock (run.player);
    }

    EXPECT_EQ (progress.read().blocks, 3);
    EXPECT_EQ (progress.read().frames, 3 * 256);

    run.player.audioDeviceStopped();
    EXPECT_FALSE (progress.read().running);
    EXPECT_EQ (progress.read().startsAndStops, afterStart + 1);

    run.player.audioDeviceAboutToStart (&run.device);
    EXPECT_TRUE (progress.read().running);
    EXPECT_EQ (progress.read().startsAndStops, afterStart + 2);
}
