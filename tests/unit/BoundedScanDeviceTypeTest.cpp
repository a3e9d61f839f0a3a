// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/BoundedScanDeviceType.h"
#include "support/MessageLoop.h"
#include "ui/AudioDeviceDialog.h"
#include "ui/WindowSizes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace
{
    /** A sound server as a device type's scan meets it: it lists its devices, or, while its
        process is stopped, keeps every scan waiting until it continues. */
    struct Server
    {
        explicit Server (juce::StringArray names) : devices (std::move (names)) {}

        // Wakes a scan still waiting in list(), which has no timeout of its own and would
        // otherwise hold its thread forever.
        ~Server()   { carryOn(); }

        // The event is reset before the flag is set. The other way round, a scan could see the
        // flag while the event is still signalled from an earlier carryOn() and pass straight
        // through.
        void stop()         { continued.reset(); stopped = true; }
        // A scan that read the flag just before it was cleared still gets through, because the
        // event stays signalled until the next stop().
        void carryOn()      { stopped = false; continued.signal(); }

        juce::StringArray list()
        {
            // Counted on entry, while scansEnded is counted on the way out, so the difference
            // between the two is the number of scans now under way.
            ++scans;

            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++scansOnTheMessageThread;

            if (stopped)
                continued.wait (-1);

            // Taken only after the wait, so that setDevices() can change the list while a scan
            // hangs. That scan then returns the list as it is when the scan ends, not as it was
            // when it began.
            const std::lock_guard<std::mutex> sl (lock);
            ++scansEnded;
            return devices;
        }

        void setDevices (juce::StringArray names)
        {
            const std::lock_guard<std::mutex> sl (lock);
            devices = std::move (names);
        }

        // Atomic, like the counters below, because the test's thread and the scanning threads use
        // them at the same time.
        std::atomic<bool> stopped { false };
        std::atomic<int> scans { 0 }, scansEnded { 0 }, scansOnTheMessageThread { 0 }, devicesGone { 0 };
        // True makes this a manual-reset event: one signal releases every waiting scan, and later
        // waits pass until it is reset.
        juce::WaitableEvent continued { true };
        std::mutex lock;
        juce::StringArray devices;
    };

    class ServerType;

    /** A device that, as the framework's JACK device does, calls back into the type that made it. */
    class ServerDevice final : public juce::AudioIODevice
    {
    public:
        ServerDevice (const juce::String& deviceName, ServerType& t) : juce::AudioIODevice (deviceName, "Server"), type (t) {}
        // Defined further down, after ServerType, which is still an incomplete type here and whose
        // deviceGone() the body calls.
        ~ServerDevice() override;

        juce::StringArray getOutputChannelNames() override      { return { "out_1", "out_2" }; }
        juce::StringArray getInputChannelNames() override       { return {}; }
        juce::Array<double> getAvailableSampleRates() override  { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override     { return { 512 }; }
        int getDefaultBufferSize() override                     { return 512; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override                                  { return false; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override                               { return false; }
        juce::String getLastError() override                    { return {}; }
        int getCurrentBufferSizeSamples() override              { return 512; }
        double getCurrentSampleRate() override                  { return 48000.0; }
        int getCurrentBitDepth() override                       { return 32; }
        // Binary 11: bits 0 and 1 are set, one for each of the two output channel names.
        juce::BigInteger getActiveOutputChannels() const override { return 3; }
        juce::BigInteger getActiveInputChannels() const override  { return 0; }
        int getOutputLatencyInSamples() override                { return 0; }
        int getInputLatencyInSamples() override                 { return 0; }

    private:
        // A plain reference, used in the destructor, so the type that made the device must still
        // exist when the device is deleted.
        ServerType& type;
    };

    class ServerType final : public juce::AudioIODeviceType
    {
    public:
        explicit ServerType (Server& s) : juce::AudioIODeviceType ("Server"), server (s) {}

        // Blocks the calling thread for as long as the server is stopped; bounding that wait is
        // left to the wrapper under test.
        void scanForDevices() override                          { names = server.list(); }
        juce::StringArray getDeviceNames (bool) const override  { return names; }
        int getDefaultDeviceIndex (bool) const override         { return 0; }
        // Looks the device up by name in this object's own last list, so the result depends on
        // which lists this object has scanned. A null device gives -1.
        int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? names.indexOf (d->getName()) : -1; }
        bool hasSeparateInputsAndOutputs() const override       { return false; }

        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
        {
            // The caller owns the new device. A name that is not in the last scanned list gives
            // null, so nothing can be created before the first scan.
            return names.contains (output) ? new ServerDevice (output, *this) : nullptr;
        }

        void deviceGone()                                       { ++server.devicesGone; }

    private:
        Server& server;
        juce::StringArray names;
    };

    ServerDevice::~ServerDevice()   { type.deviceGone(); }

    // Wraps one ServerType and passes a function that makes further ones on the same server. Both
    // hold the server by reference, so it must outlive the returned type and any scan still
    // running.
    std::unique_ptr<BoundedScanDeviceType> boundedTypeOn (Server& server)
    {
        return std::make_unique<BoundedScanDeviceType> (std::make_unique<ServerType> (server), false,
                                                        [&server] { return std::make_unique<ServerType> (server); });
    }

    struct ListChanges final : public juce::AudioIODeviceType::Listener
    {
        void audioDeviceListChanged() override  { ++count; }
        int count = 0;
    };
}

TEST (BoundedScanDeviceType, AScanThatHangsLeavesTheLastListUntilTheServerContinuesAndIsNeverWaitedForAgain)
{
    Server server ({ "system" });
    auto type = boundedTypeOn (server);
    ListChanges changes;
    type->addListener (&changes);

    type->scanForDevices();
    EXPECT_EQ (type->getDeviceNames(), juce::StringArray ("system"));
    EXPECT_TRUE (type->isAnswering());
    EXPECT_EQ (server.scans.load(), 1);
    EXPECT_EQ (server.scansOnTheMessageThread.load(), 0);

    // The server's process stops; its list changes meanwhile. The scan returns although the
    // server never continues while it waits.
    server.stop();
    server.setDevices ({ "system", "second" });
    type->scanForDevices();
    // Still stopped after the call returned: the scan was given up, not answered.
    EXPECT_TRUE (server.stopped);
    EXPECT_EQ (type->getDeviceNames(), juce::StringArray ("system"));
    EXPECT_FALSE (type->isAnswering());

    // Asked again while that scan hangs: it returns, and no second scan is started.
    type->scanForDevices();
    // One scan from the start and one that hangs; the third call added none.
    EXPECT_EQ (server.scans.load(), 2);
    EXPECT_FALSE (type->isAnswering());
    // Covers the first scan too: a list that arrives while scanForDevices() waits for it is not
    // announced to listeners.
    EXPECT_EQ (changes.count, 0);

    // The server continues: the hanging scan ends, and its list is taken and announced.
    server.carryOn();
    // The late list is announced only once the message loop runs, so the test has to run it rather
    // than just wait.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (type->getDeviceNames(), juce::StringArray ({ "system", "second" }));
    EXPECT_TRUE (type->isAnswering());
    EXPECT_EQ (server.scansOnTheMessageThread.load(), 0);

    // The listener was declared after the type and is destroyed before it, so it must be taken off
    // the type's list first.
    type->removeListener (&changes);
}

TEST (BoundedScanDeviceType, ADeviceOutlivesTheListThatNamedItAndIsTheTypesOwn)
{
    Server server ({ "system" });
    auto type = boundedTypeOn (server);
    EXPECT_EQ (type->createDevice ("system", {}), nullptr) << "a device from a list never scanned";

    type->scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device (type->createDevice ("system", {}));
    ASSERT_NE (device, nullptr);
    // ServerType finds the device by name, so index 0 means that "system" is first in the list.
    EXPECT_EQ (type->getIndexOfDevice (device.get(), false), 0);

    // New lists come and go (a device dialog opened a few times); the object that made the
    // device is kept for it.
    for (int i = 0; i < 3; ++i)
        type->scanForDevices();

    // The scan before the device was made and the three in the loop, each of which reached the
    // server.
    EXPECT_EQ (server.scans.load(), 4);
    EXPECT_EQ (type->getIndexOfDevice (device.get(), false), 0);
    device.reset();
    // The device's destructor called back into the ServerType that made it, three scans after that
    // object's list was replaced.
    EXPECT_EQ (server.devicesGone.load(), 1);
}

TEST (BoundedScanDeviceType, TypesScannedTogetherWaitOneDeadlineAndNameTheSilentOnes)
{
    Server stoppedServer ({ "a" }), otherStoppedServer ({ "b" }), runningServer ({ "c" });
    // Declared after the servers, so the types are destroyed before the servers they refer to.
    juce::OwnedArray<juce::AudioIODeviceType> types;
    types.add (boundedTypeOn (stoppedServer).release());
    types.add (boundedTypeOn (runningServer).release());
    types.add (boundedTypeOn (otherStoppedServer).release());

    // Gives each type a first list while all servers run, so that the silent ones later have an
    // old list to show.
    for (auto* type : types)
        type->scanForDevices();

    stoppedServer.stop();
    otherStoppedServer.stop();
    stoppedServer.setDevices ({ "a", "a2" });
    runningServer.setDevices ({ "c", "c2" });

    const auto silent = BoundedScanDeviceType::scanTogether (types);
    // Every ServerType has the same name, so this shows only that two were silent; the checks on
    // isAnswering() show which.
    EXPECT_EQ (silent, juce::StringArray ("Server", "Server"));
    EXPECT_FALSE (dynamic_cast<BoundedScanDeviceType*> (types[0])->isAnswering());
    EXPECT_TRUE (dynamic_cast<BoundedScanDeviceType*> (types[1])->isAnswering());
    EXPECT_EQ (types[0]->getDeviceNames(), juce::StringArray ("a"));
    // The running server stands between the two stopped ones in the array, and its new list is
    // still taken.
    EXPECT_EQ (types[1]->getDeviceNames(), juce::StringArray ({ "c", "c2" }));

    // A server that continues before the next look answers that look, whose deadline counts from
    // the look, although its scan began long before.
    stoppedServer.carryOn();
    // One name is left, that of the server still stopped.
    EXPECT_EQ (BoundedScanDeviceType::scanTogether (types), juce::StringArray ("Server"));
    EXPECT_EQ (types[0]->getDeviceNames(), juce::StringArray ({ "a", "a2" }));

    // The types go while a scan still hangs; it ends on its own when its server continues.
    types.clear();
    otherStoppedServer.carryOn();
    // Two ended scans are the first one and the one that hung. Waiting for the second keeps the
    // server alive until that scan has read its list.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return otherStoppedServer.scansEnded.load() == 2; }));
}

//==============================================================================
TEST (AudioDeviceDialog, namesTheKindsOfDeviceThatDidNotAnswerAndSaysWhenTheyDo)
{
    Server server ({ "system" });
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (boundedTypeOn (server));
    // Scans once while the server runs, so that "system" is already listed when the server stops
    // later.
    EXPECT_EQ (BoundedScanDeviceType::scanTogether (manager.getAvailableDeviceTypes()), juce::StringArray());

    {
        // All answer: the dialog is as it always was.
        AudioDeviceDialog dialog (manager, {});
        EXPECT_EQ (dialog.getSilentTypesText(), "");
        EXPECT_EQ (dialog.getHeight(), WindowSizes::deviceSelectorHeight);
    }

    server.stop();
    const auto silent = BoundedScanDeviceType::scanTogether (manager.getAvailableDeviceTypes());
    // Asserted rather than expected, because the dialog below takes its text from this list.
    ASSERT_EQ (silent, juce::StringArray ("Server"));

    AudioDeviceDialog dialog (manager, silent);
    EXPECT_EQ (dialog.getSilentTypesText(),
               "No answer from Server (its server may be stopped): the devices it listed before are shown.");
    EXPECT_GT (dialog.getHeight(), WindowSizes::deviceSelectorHeight) << "the line sits above the controls";

    server.carryOn();
    // The same dialog changes its text while the loop runs; it is neither rebuilt nor given a new
    // list of silent types.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return dialog.getSilentTypesText() == "Every kind of device answers again."; }))
        << dialog.getSilentTypesText();
    // Equal counts mean that no scan is still inside list() when the server is destroyed at the
    // end of the test.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return server.scansEnded.load() == server.scans.load(); }));
}

TEST (AudioDeviceDialog, describesOneAndSeveralSilentKinds)
{
    EXPECT_EQ (AudioDeviceDialog::describeSilentTypes ({}), "");
    // Names are joined with commas, and with more than one the wording turns plural: "its server"
    // becomes "their servers" and "it listed" becomes "they listed".
    EXPECT_EQ (AudioDeviceDialog::describeSilentTypes ({ "JACK", "PipeWire" }),
               "No answer from JACK, PipeWire (their servers may be stopped): the devices they listed before are shown.");
}
