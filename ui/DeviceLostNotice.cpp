// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLostNotice.h"

// A label with fixed colours that starts hidden; after that, the name passed to showLostDevice
// decides whether it shows.
DeviceLostNotice::DeviceLostNotice()
{
    setColour (juce::Label::backgroundColourId, juce::Colour (0xfff0c040));
    setColour (juce::Label::textColourId, juce::Colours::black);
    setJustificationType (juce::Justification::centred);
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

void DeviceLostNotice::showLostDevice (const juce::String& lostDeviceName)
{
    // An empty name leaves the old text in place, as the strip is hidden just below.
    if (lostDeviceName.isNotEmpty())
        setText ("The audio device (" + lostDeviceName + ") was lost. Waiting for it to come back...",
                 juce::dontSendNotification);

    setVisible (lostDeviceName.isNotEmpty());
}
