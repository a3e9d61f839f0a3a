// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/AudioDeviceReconnector.h"
#include "host/devices/BoundedScanDeviceType.h"
#include "support/KernelThreadNames.h"
#include "support/MessageLoop.h"
#include "support/ReconnectorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
    /** A server process that can be stopped (SIGSTOP) and continued: while it is stopped, a scan
        made off the message thread (the reconnector's probe) hangs in it, as a JACK client open
        does. Scans on the message thread are left alone, so a test never hangs itself. Global,
        as a hung scan may outlive the test's other objects until the server is continued. */
    class ServerProcess
    {
    public:
        static void setStopped (bool shouldBeStopped)
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                stopped = shouldBeStopped;
            }
            changed.notify_all();
        }

        /** False when the scan hung: it then finds nothing (a real client open gives up on a
            server that went away meanwhile), and touches no test object that may be gone. */
        static bool scan()
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                return true;

            ++looks;
            std::unique_lock<std::mutex> sl (lock);
            lastScanThreadName = TestSupport::kernelNameOfThisThread();

            if (! stopped)
                return true;

            ++scansHanging;
            changed.wait (sl, [] { return ! stopped; });
            --scansHanging;
            return false;
        }

        static int getScansHanging()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return scansHanging;
        }

        /** The kernel's name of the thread of the last scan made off the message thread. */
        static juce::String getLastScanThreadName()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return lastScanThreadName;
        }

        static void forgetLastScan()
        {
            const std::lock_guard<std::mutex> sl (lock);
            lastScanThreadName = {};
        }

        /** Type objects alive: the probe's is dropped on its own thread once its scan returns. */
        static inline std::atomic<int> typesAlive { 0 };

        /** Scans begun off the message thread: the reconnector's looks for a lost device. */
        static inline std::atomic<int> looks { 0 };

    private:
        static inline std::mutex lock;
        static inline std::condition_variable changed;
        static inline bool stopped = false;
        static inline juce::String lastScanThreadName;
        static inline int scansHanging = 0;
    };

    /** A sound server that can go away and come back. Its devices die the way the framework's
        JACK device does when its server stops: on a thread of the server's, the device closes
        itself, tells its callback that it stopped and stays the manager's current device. The
        device stops before it reads as closed, so the manager's broadcast of the stop may be
        handled on the message thread while the device still reads as open; here it always is. */
    class StoppableServer
    {
    public:
        static constexpr const char* typeName = "Stoppable";
        static constexpr const char* deviceName = "system";   // exists while the server runs
        static constexpr const char* standbyName = "standby"; // exists always

        class Device;

        ~StoppableServer()                { joinServerThread(); }

        bool isRunning() const noexcept   { return running.load(); }
        void start()                      { joinServerThread(); running = true; }

        /** Stops the server from a thread of its own, as a real server's client thread would;
            the devices are dead once the message loop has run. */
        void stop();

        void add (Device* d)              { const juce::ScopedLock sl (lock); devices.addIfNotAlreadyThere (d); }
        void remove (Device* d)           { const juce::ScopedLock sl (lock); devices.removeFirstMatchingValue (d); }

    private:
        void joinServerThread()
        {
            if (serverThread.joinable())
                serverThread.join();
        }

        std::atomic<bool> running { true };
        juce::CriticalSection lock;
        juce::Array<Device*> devices;
        std::thread serverThread;
    };

    class StoppableServer::Device final : public juce::AudioIODevice
    {
    public:
        Device (StoppableServer& s, const juce::String& nameOfDevice)
            : juce::AudioIODevice (nameOfDevice, StoppableServer::typeName), server (s) {}

        ~Device() override                                 { close(); }

        juce::StringArray getOutputChannelNames() override { return { "out_1", "out_2" }; }
        juce::StringArray getInputChannelNames() override  { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override    { return { 512 }; }
        int getDefaultBufferSize() override                { return 512; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
        {
            if (getName() == StoppableServer::deviceName && ! server.isRunning())
                return "The server is not running";

            deviceIsOpen = true;
            server.add (this);
            return {};
        }

        void close() override
        {
            stop();
            deviceIsOpen = false;
            server.remove (this);
        }

        bool isOpen() override                             { return deviceIsOpen; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! deviceIsOpen || newCallback == callback)
                return;

            if (newCallback != nullptr)
                newCallback->audioDeviceAboutToStart (this);

            auto* oldCallback = callback.exchange (newCallback);

            if (oldCallback != nullptr)
                oldCallback->audioDeviceStopped();
        }

        void stop() override                               { start (nullptr); }
        bool isPlaying() override                          { return callback != nullptr; }
        juce::String getLastError() override               { return {}; }
        int getCurrentBufferSizeSamples() override         { return 512; }
        double getCurrentSampleRate() override             { return 48000.0; }
        int getCurrentBitDepth() override                  { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return 3; }
        juce::BigInteger getActiveInputChannels() const override  { return 0; }
        int getOutputLatencyInSamples() override           { return 0; }
        int getInputLatencyInSamples() override            { return 0; }

        /** The server's goodbye, on the server's thread. */
        void serverWentAway()
        {
            if (getName() != StoppableServer::deviceName)
                return;

            stop();

            // Messages are handled in order: once this one runs, so has the manager's broadcast.
            juce::WaitableEvent broadcastHandled;
            juce::MessageManager::callAsync ([&broadcastHandled] { broadcastHandled.signal(); });
            broadcastHandled.wait (20000);

            close();
        }

    private:
        StoppableServer& server;
        std::atomic<bool> deviceIsOpen { false };
        std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    };

    void StoppableServer::stop()
    {
        joinServerThread();
        running = false;

        serverThread = std::thread ([this]
        {
            const juce::ScopedLock sl (lock);

            for (auto* d : juce::Array<Device*> (devices))
                d->serverWentAway();
        });
    }

    class StoppableServerType : public juce::AudioIODeviceType
    {
    public:
        explicit StoppableServerType (StoppableServer& s) : juce::AudioIODeviceType (StoppableServer::typeName), server (s)
        {
            ++ServerProcess::typesAlive;
        }

        ~StoppableServerType() override { --ServerProcess::typesAlive; }

        void scanForDevices() override
        {
            if (! ServerProcess::scan())
            {
                names.clear();
                return;
            }
            names = { StoppableServer::standbyName };

            if (server.isRunning())
                names.insert (0, StoppableServer::deviceName);
        }

        juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? juce::StringArray() : names; }
        int getDefaultDeviceIndex (bool) const override                       { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* d, bool) const override    { return d != nullptr ? names.indexOf (d->getName()) : -1; }
        bool hasSeparateInputsAndOutputs() const override                     { return true; }

        juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
        {
            return names.contains (outputName) ? new StoppableServer::Device (server, outputName) : nullptr;
        }

    private:
        StoppableServer& server;
        juce::StringArray names;
    };



    /** As the framework's ALSA type: lists the devices of the moment of its first scan, and
        never again (a card plugged back is seen only by a type made afresh). */
    class ScansOnceServerType final : public StoppableServerType
    {
    public:
        using StoppableServerType::StoppableServerType;

        void scanForDevices() override
        {
            if (! scanned)
                StoppableServerType::scanForDevices();

            scanned = true;
        }

    private:
        bool scanned = false;
    };

    /** The reconnector's rig on the server. */
    struct Rig : TestSupport::ReconnectorRig<StoppableServerType, StoppableServer>
    {
        StoppableServer& server = source;
    };

    /** Waits until the reconnector has looked for the lost device `count` more times, and what
        the looks found has been handled. */
    bool waitForLooks (int count)
    {
        const auto target = ServerProcess::looks + count;
        return TestSupport::runLoopUntil ([&] { return ServerProcess::looks >= target; }) && TestSupport::runPostedMessages();
    }
}

//==============================================================================
TEST (AudioDeviceReconnector, waitsWhileTheServerIsGoneAndReopensTheSameDeviceOnceItIsBack)
{
    // Also when the device dialog was opened meanwhile: it closes the dead device first.
    for (const auto closedWhileGone : { false, true })
    {
        SCOPED_TRACE (closedWhileGone ? "the dead device closed meanwhile" : "the dead device left alone");
        Rig rig;
        ASSERT_EQ (rig.currentDevice(), "system");
        ASSERT_EQ (rig.callback.starts, 1);

        rig.server.stop();
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.isWaiting(); }));
        EXPECT_EQ (rig.waitingChanges, 1);
        EXPECT_EQ (rig.reconnector.getLostDeviceName(), "Stoppable: system");

        if (closedWhileGone)
            rig.manager.closeAudioDevice();

        // Several looks at the gone server change nothing.
        ASSERT_TRUE (waitForLooks (3));
        EXPECT_TRUE (rig.reconnector.isWaiting());
        EXPECT_EQ (rig.currentDevice(), closedWhileGone ? "none" : "system (dead)");
        EXPECT_EQ (rig.callback.starts, 1);

        rig.server.start();
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig.reconnector.isWaiting(); }))
            << "the device is " << rig.currentDevice();
        EXPECT_EQ (rig.currentDevice(), "system");
        EXPECT_EQ (rig.callback.starts, 2) << "the player is prepared afresh";
        EXPECT_EQ (rig.waitingChanges, 2);
        EXPECT_EQ (rig.reconnector.getLostDeviceName(), "");
        EXPECT_EQ (rig.manager.createStateXml(), nullptr) << "reopening is not a choice of the player's to store";
    }
}

TEST (AudioDeviceReconnector, reopensTheDeviceOnceItIsBackAlsoWhereATypeListsDevicesAtItsFirstScanOnly)
{
    TestSupport::ReconnectorRig<ScansOnceServerType, StoppableServer> rig;
    ASSERT_EQ (rig.currentDevice(), "system");

    rig.source.stop();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.isWaiting(); }));
    ASSERT_TRUE (waitForLooks (2)); // looks made while it is gone

    rig.source.start();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig.reconnector.isWaiting(); }))
        << "the device is " << rig.currentDevice();
    EXPECT_EQ (rig.currentDevice(), "system");
    EXPECT_EQ (rig.callback.starts, 2);
}

TEST (AudioDeviceReconnector, reopensOnTheProbesListWhereTheManagersTypeScansOnItsOwnThreads)
{
    // As the host sets its manager up: its type scans behind a deadline, on threads of its own;
    // the probe gets a plain type object from the manager's factory.
    StoppableServer server;
    TestSupport::ManagerOf<StoppableServerType, StoppableServer> manager (server);
    int listsMade = 0;
    manager.addAudioDeviceType (std::make_unique<BoundedScanDeviceType> (
        std::make_unique<StoppableServerType> (server), false,
        [&] { ++listsMade; return std::make_unique<StoppableServerType> (server); }));

    TestSupport::StartsAndStops callback;
    manager.addAudioCallback (&callback);
    manager.initialise (0, 2, nullptr, true);
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "system");

    {
        AudioDeviceReconnector reconnector (manager, callback.progress, [] {});
        const auto listsBefore = listsMade;

        server.stop();
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return reconnector.isWaiting(); }));
        server.start();
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! reconnector.isWaiting(); }));

        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen());
        EXPECT_EQ (callback.starts, 2);
        EXPECT_EQ (listsMade, listsBefore) << "the reopen scanned the manager's type again instead of taking the probe's list";
    }

    manager.removeAudioCallback (&callback);
}

TEST (AudioDeviceReconnector, stopsWaitingWhenThePlayerChoosesAnotherDeviceMeanwhile)
{
    Rig rig;
    const auto typesBefore = ServerProcess::typesAlive.load();
    rig.server.stop();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig.reconnector.isWaiting(); }));

    // As the device dialog does: the dead device goes, another is chosen.
    rig.manager.closeAudioDevice();
    auto setup = rig.manager.getAudioDeviceSetup();
    setup.outputDeviceName = StoppableServer::standbyName;
    ASSERT_EQ (rig.manager.setAudioDeviceSetup (setup, true), "");

    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig.reconnector.isWaiting(); }));
    EXPECT_EQ (rig.waitingChanges, 2);

    // No look is left to find the server back: the probe's own type object is gone with it.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ServerProcess::typesAlive == typesBefore; }));
    const auto looksBefore = ServerProcess::looks.load();

    rig.server.start();
    ASSERT_TRUE (TestSupport::runPostedMessages());
    EXPECT_EQ (ServerProcess::looks, looksBefore);
    EXPECT_EQ (rig.currentDevice(), "standby") << "the player's choice stays";
    EXPECT_FALSE (rig.reconnector.isWaiting());
}

TEST (AudioDeviceReconnector, namesItsProbeThreadSoThatDiagnosticsShowIt)
{
    // The kernel keeps 15 characters of a name and refuses a longer one whole, leaving the
    // process's name: a hung probe would show in a thread list as the host itself.
    Rig rig;
    ServerProcess::forgetLastScan();
    rig.server.stop();
    ASSERT_TRUE (TestSupport::runLoopUntil ([] { return ServerProcess::getLastScanThreadName().isNotEmpty(); }));

    EXPECT_EQ (ServerProcess::getLastScanThreadName(), "Device probe");
    rig.server.start();
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig.reconnector.isWaiting(); }));
}

TEST (AudioDeviceReconnector, neverMakesTheMessageThreadWaitForAScanHangingInAStoppedServer)
{
    // The player chooses another device while the search hangs; the host quits while it hangs.
    for (const auto quit : { false, true })
    {
        SCOPED_TRACE (quit ? "quitting" : "choosing another device");
        auto rig = std::make_unique<Rig>();
        const auto typesBefore = ServerProcess::typesAlive.load();
        rig->server.stop();
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return rig->reconnector.isWaiting(); }));

        ServerProcess::setStopped (true);
        struct ContinueAtEnd { ~ContinueAtEnd() { ServerProcess::setStopped (false); } } continueAtEnd;
        ASSERT_TRUE (TestSupport::runLoopUntil ([] { return ServerProcess::getScansHanging() == 1; }));

        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (quit)
        {
            rig.reset();
        }
        else
        {
            rig->manager.closeAudioDevice();
            auto setup = rig->manager.getAudioDeviceSetup();
            setup.outputDeviceName = StoppableServer::standbyName;
            ASSERT_EQ (rig->manager.setAudioDeviceSetup (setup, true), "");
            ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ! rig->reconnector.isWaiting(); }));
        }

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0)
            << "the message thread waited for the hanging scan";

        // Continued, the hanging scan returns and its thread drops what it owns, telling no one.
        ServerProcess::setStopped (false);
        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return ServerProcess::typesAlive == typesBefore - (quit ? 1 : 0); }));
        ASSERT_TRUE (TestSupport::runPostedMessages());

        if (! quit)
        {
            EXPECT_EQ (rig->currentDevice(), "standby") << "the player's choice stays";
            EXPECT_FALSE (rig->reconnector.isWaiting());
            EXPECT_EQ (rig->waitingChanges, 2);
        }
    }
}
