// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The line under the device dialog's controls that says how late the current device plays: its
    buffer plus the latency the device reports beyond it (the framework's ALSA device queues
    several periods behind the one being written, which the buffer size the dialog shows leaves
    out), in frames and milliseconds.

    Follows the device manager: it changes with each new setup the manager announces, and it
    looks again every second for what the manager does not announce (a device closed, or a
    device whose reported delay settles once it plays). Message thread only.
*/
class DeviceLatencyLabel final : public juce::Component,
                                 private juce::ChangeListener,
                                 private juce::ComponentListener,
                                 private juce::Timer
{
public:
    /** With `above`, keeps this line, as wide as it, right under it as its height changes, but
        never lower than `lowestBottom` (the dialog's fixed height). `above` must outlive this. */
    explicit DeviceLatencyLabel (juce::AudioDeviceManager& manager, juce::Component* above = nullptr,
                                 int lowestBottom = 0);
    ~DeviceLatencyLabel() override;

    juce::String getText() const                { return label.getText(); }

    /** The line for a device playing blocks of bufferSize frames at the given rate, which
        reports reportedLatency frames beyond its buffer. */
    static juce::String describe (int bufferSize, int reportedLatency, double sampleRate);

    static constexpr int height = 36;

    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void update();

    juce::AudioDeviceManager& manager;
    juce::Component* const above;
    const int lowestBottom;
    juce::Label label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceLatencyLabel)
};
