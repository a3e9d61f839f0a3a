// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLatencyLabel.h"

namespace
{
    constexpr int recheckIntervalMs = 1000;
}

DeviceLatencyLabel::DeviceLatencyLabel (juce::AudioDeviceManager& m, juce::Component* componentAbove, int lowest)
    : manager (m), above (componentAbove), lowestBottom (lowest)
{
    label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (label);
    update();

    manager.addChangeListener (this);

    if (above != nullptr)
    {
        above->addComponentListener (this);
        // The listener hears only of later moves and resizes, so the first placement is made by a
        // direct call; the handler ignores both flags.
        componentMovedOrResized (*above, true, true);
    }

    startTimer (recheckIntervalMs);
}

DeviceLatencyLabel::~DeviceLatencyLabel()
{
    stopTimer();

    if (above != nullptr)
        above->removeComponentListener (this);

    manager.removeChangeListener (this);
}

void DeviceLatencyLabel::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // The line's top normally meets the bottom edge of the component above. With lowestBottom at
    // 400 the top stops at 400 - 36 = 364, so a component ending at 380 is overlapped by 16 pixels
    // instead of pushing the line lower.
    const auto top = juce::jmin (component.getBottom(), lowestBottom - height);
    setBounds (component.getX() + 8, top, component.getWidth() - 16, height);
}

juce::String DeviceLatencyLabel::describe (int bufferSize, int reportedLatency, double sampleRate)
{
    const auto total = bufferSize + reportedLatency;
    // A 512-frame buffer and 1024 reported frames at 48000 Hz give 1000 * 1536 / 48000 = 32.0 ms.
    // A rate of zero or less gives 0.0, which avoids dividing by zero.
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
    // Fetched afresh on each call and not kept, because the manager owns the device and may
    // replace it between two calls.
    auto* device = manager.getCurrentAudioDevice();
    const auto text = device != nullptr && device->isOpen()
                        ? describe (device->getCurrentBufferSizeSamples(), device->getOutputLatencyInSamples(),
                                    device->getCurrentSampleRate())
                        : juce::String ("No audio device is open.");

    label.setText (text, juce::dontSendNotification);
}
