// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLatencyLabel.h"

namespace
{
    constexpr int recheckIntervalMs = 1000;
}

DeviceLatencyLabel::DeviceLatencyLabel (juce::AudioDeviceManager& m) : manager (m)
{
    label.setJustificationType (juce::Justification::centredLeft);
    label.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (label);

    update();
    manager.addChangeListener (this);
    startTimer (recheckIntervalMs);
}

DeviceLatencyLabel::~DeviceLatencyLabel()
{
    stopTimer();
    manager.removeChangeListener (this);
}

juce::String DeviceLatencyLabel::describe (int bufferSize, int reportedLatency, double sampleRate)
{
    const auto total = bufferSize + reportedLatency;
    const auto ms = sampleRate > 0.0 ? 1000.0 * total / sampleRate : 0.0;

    return "Output latency: " + juce::String (total) + " frames (" + juce::String (ms, 1) + " ms), the "
         + juce::String (bufferSize) + "-frame buffer and " + juce::String (reportedLatency) + " the device adds";
}

void DeviceLatencyLabel::resized()
{
    label.setBounds (getLocalBounds());
}

void DeviceLatencyLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void DeviceLatencyLabel::timerCallback()
{
    update();
}

void DeviceLatencyLabel::update()
{
    auto* device = manager.getCurrentAudioDevice();
    const auto text = device != nullptr && device->isOpen()
                        ? describe (device->getCurrentBufferSizeSamples(), device->getOutputLatencyInSamples(),
                                    device->getCurrentSampleRate())
                        : juce::String ("No audio device is open.");

    label.setText (text, juce::dontSendNotification);
}
