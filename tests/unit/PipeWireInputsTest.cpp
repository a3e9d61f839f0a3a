// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/pipewire/PipeWireAudioIODeviceType.h"

#include "support/MessageLoop.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>

// These run in a private PipeWire desktop: one null sink, "test-output", and WirePlumber.
namespace
{
    constexpr const char* sinkMonitor = "Monitor of test-output";
    constexpr int blockSize = 128;
    constexpr float stepLevel = 0.25f;

    std::unique_ptr<PipeWireAudioIODeviceType> scannedType()
    {
        auto type = std::make_unique<PipeWireAudioIODeviceType>();
        type->scanForDevices();
        return type;
    }

    // Plays silence, then from a given frame on a step (+level left, -level right), and notes the
    // frame at which the step first comes back on the inputs: the round trip in frames.
    class StepCallback final : public juce::AudioIODeviceCallback
    {
    public:
        static constexpr juce::int64 stepFrame = 48000 / 2;

        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto frame = framesPlayed + i;
                const auto level = frame >= stepFrame ? stepLevel : 0.0f;

                for (int c = 0; c < numOutputs; ++c)
                    outputs[c][i] = c == 0 ? level : -level;

                if (numInputs == 2 && heardAt.load() < 0 && frame >= stepFrame
                    && std::abs (inputs[0][i] - stepLevel) < 1.0e-4f && std::abs (inputs[1][i] + stepLevel) < 1.0e-4f)
                    heardAt = frame;
            }

            inputChannels = numInputs;
            framesPlayed += numSamples;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        juce::int64 framesPlayed = 0;
        std::atomic<juce::int64> heardAt { -1 };
        std::atomic<int> inputChannels { -1 };
    };
}

namespace
{
    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* typed = dynamic_cast<ComponentType*> (child); typed != nullptr && matches (*typed))
                return typed;

            if (auto* found = findChild<ComponentType> (*child, matches))
                return found;
        }

        return nullptr;
    }
}

// As the player does in "Options": the device dialog's input list offers the PipeWire inputs;
// one is picked, and its channels ticked (from the keyboard); the device captures both, and
// the manager keeps the choice for the next start.
TEST (PipeWireInputs, AreOfferedAndChosenInTheDeviceDialogAndKeptInTheSetup)
{
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (scannedType());
    ASSERT_EQ (manager.initialise (0, 2, nullptr, true), juce::String());
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (manager.getCurrentAudioDevice()->getActiveInputChannels().isZero());

    juce::AudioDeviceSelectorComponent selector (manager, 0, 2, 2, 2, true, true, true, false);
    selector.setSize (389, 438);

    auto* inputBox = findChild<juce::ComboBox> (selector, [] (juce::ComboBox& box)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == sinkMonitor)
                return true;

        return false;
    });
    ASSERT_NE (inputBox, nullptr) << "the dialog offers no PipeWire input";

    for (int i = 0; i < inputBox->getNumItems(); ++i)
        if (inputBox->getItemText (i) == sinkMonitor)
            inputBox->setSelectedItemIndex (i, juce::sendNotificationSync);

    EXPECT_EQ (manager.getAudioDeviceSetup().inputDeviceName, sinkMonitor);

    // The dialog lays itself out again when the manager announces the new device.
    juce::Label* channelsLabel = nullptr;
    TestSupport::runLoopUntil ([&]
    {
        channelsLabel = findChild<juce::Label> (selector, [] (juce::Label& l) { return l.getText() == "Active input channels:"; });
        return channelsLabel != nullptr;
    });
    ASSERT_NE (channelsLabel, nullptr) << "the dialog shows no input channels";
    auto* channels = dynamic_cast<juce::ListBox*> (channelsLabel->getAttachedComponent());
    ASSERT_NE (channels, nullptr);
    ASSERT_EQ (channels->getModel()->getNumRows(), 1) << "the two inputs as one stereo pair";
    channels->selectRow (0);
    channels->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getActiveInputChannels(), juce::BigInteger (3));

    const auto state = manager.createStateXml();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("audioInputDeviceName"), sinkMonitor);
    EXPECT_EQ (state->getStringAttribute ("audioDeviceInChans"), "11");
    manager.closeAudioDevice();
}

TEST (PipeWireInputs, AreTheDefaultInputAndEachSinksMonitorWithTwoChannelsOnlyWhereAnInputIsChosen)
{
    const auto type = scannedType();
    ASSERT_EQ (type->getDeviceNames (true), juce::StringArray ({ PipeWireAudioIODeviceType::defaultInputName, sinkMonitor }));

    struct Case { juce::String input; juce::StringArray channels; };

    for (const auto& c : { Case { {}, {} },
                           Case { PipeWireAudioIODeviceType::defaultInputName, { "Left", "Right" } },
                           Case { sinkMonitor, { "Left", "Right" } } })
    {
        std::unique_ptr<juce::AudioIODevice> device (type->createDevice (PipeWireAudioIODeviceType::defaultOutputName, c.input));
        ASSERT_NE (device, nullptr) << c.input;
        EXPECT_EQ (device->getInputChannelNames(), c.channels) << c.input;
        EXPECT_EQ (device->getOutputChannelNames(), juce::StringArray ({ "Left", "Right" })) << c.input;
        EXPECT_EQ (type->getIndexOfDevice (device.get(), true), type->getDeviceNames (true).indexOf (c.input)) << c.input;
        EXPECT_EQ (type->getIndexOfDevice (device.get(), false), 0) << c.input;
    }
}

// The device's output reaches the sink, whose monitor the device's input captures: what the
// callback plays comes back on its inputs, sample for sample, two graph cycles later. The graph
// plays what an output stream gave in the cycle after, and the sink's monitor is captured after
// the output stream has run, so the callback has it in the cycle after that.
TEST (PipeWireInputs, HandTheCapturedSignalToTheCallbackTwoCyclesAfterItWasPlayed)
{
    const auto type = scannedType();
    std::unique_ptr<juce::AudioIODevice> device (type->createDevice (PipeWireAudioIODeviceType::defaultOutputName, sinkMonitor));
    ASSERT_NE (device, nullptr);

    ASSERT_EQ (device->open (juce::BigInteger (3), juce::BigInteger (3), 48000.0, blockSize), juce::String());
    EXPECT_EQ (device->getActiveInputChannels(), juce::BigInteger (3));

    StepCallback callback;
    device->start (&callback);
    const auto heard = TestSupport::runLoopUntil ([&] { return callback.heardAt.load() >= 0; }, 30000);
    const auto inputLatency = device->getInputLatencyInSamples();
    const auto outputLatency = device->getOutputLatencyInSamples();
    device->stop();
    device->close();

    ASSERT_TRUE (heard) << "the step never came back on the inputs (" << callback.inputChannels.load() << " inputs)";
    EXPECT_EQ (callback.inputChannels.load(), 2);

    const auto roundTrip = callback.heardAt.load() - StepCallback::stepFrame;
    RecordProperty ("roundTripFrames", (int) roundTrip);
    RecordProperty ("outputLatency", outputLatency);
    RecordProperty ("inputLatency", inputLatency);
    EXPECT_EQ (roundTrip, 2 * blockSize) << "played at " << StepCallback::stepFrame << ", heard at " << callback.heardAt.load();

    // What the device says of its latencies beyond its blocks, with one block each way, is the
    // round trip it really has.
    EXPECT_EQ (2 * blockSize + outputLatency + inputLatency, roundTrip) << "output " << outputLatency << ", input " << inputLatency;
}
