// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/devices/pipewire/PipeWireAudioIODeviceType.h"
#include "ui/DeviceLatencyLabel.h"

#include "support/MessageLoop.h"
#include "support/ScopedAlsaConfig.h"

#include <gtest/gtest.h>

// In a private PipeWire desktop whose sink (a null sink) adds no delay of its own: the device's
// latency is its buffer, whatever the buffer is.
TEST (DeviceLatencyLabel, ShowsTheCurrentDevicesBufferPlusItsReportedLatencyAndFollowsEachChange)
{
    juce::AudioDeviceManager manager;
    DeviceLatencyLabel label (manager);
    EXPECT_EQ (label.getText(), "No audio device is open.");

    manager.addAudioDeviceType (std::make_unique<PipeWireAudioIODeviceType>());
    manager.setCurrentAudioDeviceType (PipeWireAudioIODeviceType::typeName, true);

    struct Case { int bufferSize; juce::String text; };

    for (const auto& c : { Case { 256,  "Output latency: 256 frames (5.3 ms), the 256-frame buffer and 0 the device adds" },
                           Case { 64,   "Output latency: 64 frames (1.3 ms), the 64-frame buffer and 0 the device adds" },
                           Case { 1024, "Output latency: 1024 frames (21.3 ms), the 1024-frame buffer and 0 the device adds" } })
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = PipeWireAudioIODeviceType::defaultOutputName;
        setup.bufferSize = c.bufferSize;
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());

        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return label.getText() == c.text; }))
            << "shows \"" << label.getText() << "\" at " << c.bufferSize;
    }

    manager.closeAudioDevice();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return label.getText() == "No audio device is open."; }))
        << label.getText();
}

// The framework's ALSA device, through PipeWire's ALSA plug-in as on a PipeWire desktop, queues
// four periods of the buffer size and reports the three behind the one being written: the line
// counts them, where the dialog's buffer size shows one.
TEST (DeviceLatencyLabel, CountsThePeriodsTheFrameworksAlsaDeviceQueues)
{
    const TestSupport::ScopedAlsaConfig alsa (R"(pcm_type.pipewire { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" }
pcm.!default {
    type pipewire
    hint { show on description "Desktop sound" }
})");

    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    type->scanForDevices();
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::move (type));
    manager.setCurrentAudioDeviceType ("ALSA", true);
    DeviceLatencyLabel label (manager);

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Desktop sound";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());

    const juce::String expected ("Output latency: 1024 frames (21.3 ms), the 256-frame buffer and 768 the device adds");
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return label.getText() == expected; })) << label.getText();
    manager.closeAudioDevice();
}

// The figure adds the buffer and what the device reports beyond it, as the framework's ALSA
// device reports the periods queued behind the one being written.
TEST (DeviceLatencyLabel, DescribesTheBufferAndTheDevicesOwnLatencyAtTheDevicesRate)
{
    struct Case { int bufferSize, reported; double rate; juce::String text; };

    for (const auto& c : { Case { 512, 1536, 44100.0, "Output latency: 2048 frames (46.4 ms), the 512-frame buffer and 1536 the device adds" },
                           Case { 256, 0, 48000.0,    "Output latency: 256 frames (5.3 ms), the 256-frame buffer and 0 the device adds" },
                           Case { 128, 1024, 48000.0, "Output latency: 1152 frames (24.0 ms), the 128-frame buffer and 1024 the device adds" } })
        EXPECT_EQ (DeviceLatencyLabel::describe (c.bufferSize, c.reported, c.rate), c.text);
}

// In the device dialog the line sits right under the selector's controls, whose height changes
// with what they show, and never below the dialog's fixed height.
TEST (DeviceLatencyLabel, SitsUnderTheComponentAboveButWithinTheGivenHeight)
{
    juce::AudioDeviceManager manager;
    juce::Component above;
    above.setSize (389, 100);
    DeviceLatencyLabel label (manager, &above, 438);

    struct Case { int aboveHeight; juce::Rectangle<int> bounds; };

    for (const auto& c : { Case { 100, { 8, 100, 373, DeviceLatencyLabel::height } },
                           Case { 311, { 8, 311, 373, DeviceLatencyLabel::height } },
                           Case { 430, { 8, 438 - DeviceLatencyLabel::height, 373, DeviceLatencyLabel::height } } })
    {
        above.setSize (389, c.aboveHeight);
        EXPECT_EQ (label.getBounds(), c.bounds) << "under a component " << c.aboveHeight << " high";
    }
}
