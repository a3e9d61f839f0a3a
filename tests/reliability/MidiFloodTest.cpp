// SPDX-License-Identifier: GPL-3.0-or-later
//
// MIDI from several device threads at once, far denser than any keyboard plays, while the JACK
// device runs the stand-in and the message thread opens and closes the on-screen keyboard. The
// framework's device manager calls the MIDI callback from one thread at a time; calling it from
// four at once is harsher than anything the host meets.

#include "support/HostWithInstrument.h"
#include "ui/KeyboardWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <shared_mutex>
#include <thread>

namespace
{
    constexpr int numSenders = 4;
    constexpr int messagesPerSender = 25000;

    /** What the stand-in's probe says about the MIDI it received. */
    struct Received
    {
        int total = 0;
        std::map<juce::String, int> perMessage;   // "0x91 60" -> how many times
        bool dropped = false;
    };

    Received readProbe (const TestSupport::Probe& probe)
    {
        Received r;

        for (const auto& line : probe.lines())
        {
            if (line.startsWith ("dropped"))
                r.dropped = true;

            if (! line.startsWith ("midi "))
                continue;

            ++r.total;
            const auto status = line.fromFirstOccurrenceOf ("status=", false, false).upToFirstOccurrenceOf (" ", false, false);
            const auto note = line.fromFirstOccurrenceOf ("data1=", false, false).upToFirstOccurrenceOf (" ", false, false);
            ++r.perMessage[status + " " + note];
        }

        return r;
    }

    juce::String keyOf (const juce::MidiMessage& m)
    {
        return "0x" + juce::String::toHexString ((int) m.getRawData()[0]) + " " + juce::String ((int) m.getRawData()[1]);
    }

    /** Sender t plays on channel t + 1: note-on and note-off pairs over every note, velocity never 0. */
    juce::MidiMessage messageFor (int sender, int i)
    {
        const auto note = (i / 2) % 128;
        return (i % 2 == 0) ? juce::MidiMessage::noteOn (sender + 1, note, (juce::uint8) (1 + (i / 2) % 127))
                            : juce::MidiMessage::noteOff (sender + 1, note, (juce::uint8) 0);
    }

    /** Counts the device's blocks, as one more callback of the device manager, for as long as
        it exists. */
    struct BlockCounter final : public juce::AudioIODeviceCallback
    {
        explicit BlockCounter (juce::AudioDeviceManager& managerToFollow) : manager (managerToFollow)
        {
            manager.addAudioCallback (this);
        }

        ~BlockCounter() override { manager.removeAudioCallback (this); }

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int channel = 0; channel < numOutputs; ++channel)
                if (outputs[channel] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[channel], numSamples);

            ++blocks;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        juce::AudioDeviceManager& manager;
        std::atomic<juce::int64> blocks { 0 };
    };

    /** Device threads as the framework's device manager runs them, except that there are
        several at once. Each call is made under a shared lock, as the device manager makes its
        calls under its own; stop() takes the lock exclusively, as removing the callback does,
        so no call is made once it returns. Unpaced, they keep sending, from the start of the
        sequence again, until stopped. */
    class MidiSenders
    {
    public:
        /** Each sender sends one burst per device block, so the queue holds at most two blocks'
            worth whatever the machine's load: a dense device, about 100 messages a block. */
        MidiSenders (TavimorPluginProcessorPlayer& playerToUse, int burst, const BlockCounter& blocksToFollow)
            : MidiSenders (playerToUse, burst, &blocksToFollow) {}

        /** An unpaced flood that lasts until stopped. */
        explicit MidiSenders (TavimorPluginProcessorPlayer& playerToUse) : MidiSenders (playerToUse, 1, nullptr) {}

        ~MidiSenders()
        {
            stop();

            for (auto& thread : threads)
                thread.join();
        }

        void stop()
        {
            // Asked before taking the lock: readers that never pause would keep a writer waiting.
            // Once the lock is held, every call made under it has seen the request.
            stopping = true;
            const std::unique_lock<std::shared_mutex> exclusive (callbackLock);
        }

        bool finished() const { return finishedSenders == numSenders; }

        std::atomic<int> sent { 0 };

    private:
        MidiSenders (TavimorPluginProcessorPlayer& playerToUse, int burst, const BlockCounter* blocksToFollow)
            : player (playerToUse), blockCounter (blocksToFollow)
        {
            for (int t = 0; t < numSenders; ++t)
                threads.emplace_back ([this, t, burst] { send (t, burst); });
        }

        bool paced() const { return blockCounter != nullptr; }

        void send (int sender, int burst)
        {
            juce::int64 lastBlock = -1;

            for (juce::int64 i = 0; ! paced() || i < messagesPerSender; ++i)
            {
                if (paced() && i % burst == 0)
                    lastBlock = waitForTheNextBlock (lastBlock);

                const std::shared_lock<std::shared_mutex> shared (callbackLock);

                if (stopping)
                    break;

                auto m = messageFor (sender, (int) (i % messagesPerSender));
                m.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
                player.handleIncomingMidiMessage (nullptr, m);
                ++sent;
            }

            ++finishedSenders;
        }

        // A device that stops altogether does not hold the senders for good: after a few
        // seconds they send on, and the queue's drops tell the test.
        juce::int64 waitForTheNextBlock (juce::int64 lastBlock) const
        {
            const auto giveUpAt = juce::Time::getMillisecondCounter() + 5000;

            while (blockCounter->blocks == lastBlock && ! stopping && juce::Time::getMillisecondCounter() < giveUpAt)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            return blockCounter->blocks;
        }

        TavimorPluginProcessorPlayer& player;
        const BlockCounter* blockCounter;
        std::shared_mutex callbackLock;
        std::atomic<bool> stopping { false };
        std::atomic<int> finishedSenders { 0 };
        std::vector<std::thread> threads;
    };

    class MidiFlood : public TestSupport::HostWithInstrument
    {
    protected:
        void SetUp() override
        {
            TestSupport::HostWithInstrument::SetUp();
            startHostWith ("FenlowStandIn.so");
            ASSERT_NE (content().getPluginInstance(), nullptr);
            ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return probe.linesStartingWith ("prepare rate=48000").size() > 0; }));
        }

        /** Opens the on-screen keyboard, lets the device play a few blocks while it shows, and
            closes it with its button. */
        void openAndCloseTheKeyboard (const BlockCounter& blockCounter)
        {
            content().showKeyboardWindow();
            ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return content().keyboardWindow != nullptr
                                                                    && content().keyboardWindow->isShowing(); }));
            const auto shownAt = blockCounter.blocks.load();
            ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return blockCounter.blocks.load() >= shownAt + 2; }));
            content().keyboardWindow->closeButtonPressed();
            ASSERT_FALSE (content().isKeyboardWindowOpen());
        }

    };
}

TEST_F (MidiFlood, aHundredThousandMessagesFromFourThreadsEachReachTheInstrumentExactlyOnceWhileTheKeyboardComesAndGoes)
{
    int keyboardCycles = 0;

    {
        const BlockCounter blockCounter (content().deviceManager);
        MidiSenders senders (content().player, 25, blockCounter);

        while (! senders.finished())
        {
            openAndCloseTheKeyboard (blockCounter);
            ++keyboardCycles;
        }

        ASSERT_EQ (senders.sent.load(), numSenders * messagesPerSender);
    }

    EXPECT_GE (keyboardCycles, 5);

    std::map<juce::String, int> expected;

    for (int t = 0; t < numSenders; ++t)
        for (int i = 0; i < messagesPerSender; ++i)
            ++expected[keyOf (messageFor (t, i))];

    ASSERT_TRUE (TestSupport::runLoopUntil ([this] { return readProbe (probe).total >= numSenders * messagesPerSender; }, 60000))
        << readProbe (probe).total << " of " << numSenders * messagesPerSender << " messages arrived; the player's queue dropped "
        << content().player.getNumDroppedMidiMessages();

    // A last message, behind the flood in the queue: once it has arrived, anything delivered
    // twice has arrived too.
    auto last = juce::MidiMessage::controllerEvent (16, 119, 0);
    last.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    content().player.handleIncomingMidiMessage (nullptr, last);
    ++expected[keyOf (last)];
    ASSERT_TRUE (TestSupport::runLoopUntil ([this, &last] { return readProbe (probe).perMessage.count (keyOf (last)) > 0; }, 60000));
    const auto received = readProbe (probe);

    EXPECT_FALSE (received.dropped);
    EXPECT_EQ (received.total, numSenders * messagesPerSender + 1);
    EXPECT_TRUE (received.perMessage == expected);

    for (int channel = 0; channel < numSenders; ++channel)
    {
        int ons = 0, offs = 0;

        for (const auto& [key, count] : received.perMessage)
        {
            ons  += key.startsWith ("0x9" + juce::String (channel)) ? count : 0;
            offs += key.startsWith ("0x8" + juce::String (channel)) ? count : 0;
        }

        EXPECT_EQ (ons, offs) << "channel " << channel + 1;
    }

    window.reset();
    EXPECT_TRUE (TestSupport::runLoopUntil ([this] { return probe.contains ("close"); }));
}

TEST_F (MidiFlood, quittingInTheMiddleOfAnUnpacedFloodReleasesTheInstrumentAndSavesTheSettings)
{
    {
        MidiSenders senders (content().player);
        content().showKeyboardWindow();

        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return senders.sent > 20000; }));

        // The device manager stops calling first when the host quits; then the window goes.
        senders.stop();
        window.reset();
    }

    EXPECT_TRUE (TestSupport::runLoopUntil ([this] { return probe.contains ("close"); }));

    const auto xml = juce::XmlDocument::parse (TestSupport::settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    EXPECT_NE (xml->getChildByAttribute ("name", HostSettings::audioSetupKey), nullptr);
}
