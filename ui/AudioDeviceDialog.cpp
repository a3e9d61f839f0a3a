// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDeviceDialog.h"

#include "WindowSizes.h"
#include "host/devices/BoundedScanDeviceType.h"
#include "host/devices/DeadAudioDevice.h"

namespace
{
    constexpr int silentTypesLineHeight = 40;
    constexpr int recheckIntervalMs = 250;
}

void AudioDeviceDialog::show (juce::AudioDeviceManager& manager, const juce::String& title)
{
    DeadAudioDevice::closeIfCurrent (manager);

    const auto silentTypes = BoundedScanDeviceType::scanTogether (manager.getAvailableDeviceTypes());

    AudioDeviceDialog content (manager, silentTypes);
    juce::DialogWindow::showModalDialog (title, &content, nullptr, juce::Colours::white, true, false, false);
}

AudioDeviceDialog::AudioDeviceDialog (juce::AudioDeviceManager& m, const juce::StringArray& silentTypes)
    : manager (m),
      lineHeight (silentTypes.isEmpty() ? 0 : silentTypesLineHeight),
      selector (m, 0, 2, 2, 2, true, true, true, false),
      latency (m, &selector, WindowSizes::deviceSelectorHeight + lineHeight)
{
    // The line is there only when the dialog opens with a kind of device silent; it then stays,
    // and says so when that kind answers again, so that the controls under it never move.
    silentTypesLine.setText (describeSilentTypes (silentTypes), juce::dontSendNotification);
    silentTypesLine.setJustificationType (juce::Justification::centredLeft);
    silentTypesLine.setColour (juce::Label::textColourId, juce::Colours::darkred);
    addAndMakeVisible (silentTypesLine);

    // The selector fits its own height to the controls it shows; the dialog keeps its fixed
    // size by holding it in this component. Under its controls, the latency the device really
    // has: the selector's buffer size leaves out what the device queues behind it.
    addAndMakeVisible (selector);
    addAndMakeVisible (latency);

    setSize (WindowSizes::deviceSelectorWidth, WindowSizes::deviceSelectorHeight + lineHeight);
    selector.setBounds (0, lineHeight, WindowSizes::deviceSelectorWidth, WindowSizes::deviceSelectorHeight);

    if (lineHeight > 0)
        startTimer (recheckIntervalMs);
}

AudioDeviceDialog::~AudioDeviceDialog()
{
    stopTimer();
}

juce::String AudioDeviceDialog::describeSilentTypes (const juce::StringArray& typeNames)
{
    if (typeNames.isEmpty())
        return {};

    return "No answer from " + typeNames.joinIntoString (", ")
         + (typeNames.size() == 1 ? " (its server may be stopped): the devices it listed before are shown."
                                  : " (their servers may be stopped): the devices they listed before are shown.");
}

void AudioDeviceDialog::resized()
{
    silentTypesLine.setBounds (8, 0, getWidth() - 16, lineHeight);
}

void AudioDeviceDialog::timerCallback()
{
    const auto silentTypes = findSilentTypes();
    silentTypesLine.setText (silentTypes.isEmpty() ? juce::String ("Every kind of device answers again.")
                                                   : describeSilentTypes (silentTypes),
                             juce::dontSendNotification);
}

juce::StringArray AudioDeviceDialog::findSilentTypes() const
{
    juce::StringArray silent;

    for (auto* type : manager.getAvailableDeviceTypes())
        if (auto* bounded = dynamic_cast<BoundedScanDeviceType*> (type); bounded != nullptr && ! bounded->isAnswering())
            silent.add (bounded->getTypeName());

    return silent;
}
