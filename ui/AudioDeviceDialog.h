// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceLatencyLabel.h"

#include <juce_audio_utils/juce_audio_utils.h>

//==============================================================================
/**
    The device dialog's content: the framework's device selector on the manager, the device's
    real latency under its controls and, where a kind of device did not answer its scan (its
    server stopped rather than gone), a line above them naming it: the selector then lists what
    that kind listed before.

    show scans every kind of device together, each waiting on its own thread until one deadline
    (BoundedScanDeviceType), so the dialog opens within that deadline whatever a server does, and
    the selector's own scans find those scans done or given up. Message thread only.
*/
class AudioDeviceDialog final : public juce::Component,
                                private juce::Timer
{
public:
    /** Shows the dialog on the manager, modally, titled so. A device that died under the host is
        closed first, so that choosing it again reopens it. */
    static void show (juce::AudioDeviceManager& manager, const juce::String& title);

    /** silentTypes: the kinds of device that did not answer the scan before the dialog opened. */
    AudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::StringArray& silentTypes);
    ~AudioDeviceDialog() override;

    /** The line naming the kinds of device that do not answer; empty while all do. */
    juce::String getSilentTypesText() const     { return silentTypesLine.getText(); }

    /** The line for these kinds of device; empty for none. */
    static juce::String describeSilentTypes (const juce::StringArray& typeNames);

    void resized() override;

private:
    // While the line is shown, looks whether the silent kinds still are: a scan that outlived its
    // deadline ends when its server continues.
    void timerCallback() override;

    // The kinds of device that do not answer now.
    juce::StringArray findSilentTypes() const;

    juce::AudioDeviceManager& manager;
    const int lineHeight;

    juce::Label silentTypesLine;
    juce::AudioDeviceSelectorComponent selector;
    DeviceLatencyLabel latency;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceDialog)
};
