// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/PipeWireAudioIODeviceType.h"
#include "ui/DeviceLatencyLabel.h"

#include "support/MessageLoop.h"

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
