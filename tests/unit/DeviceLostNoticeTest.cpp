// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DeviceLostNotice.h"

#include <gtest/gtest.h>

// Shows a notice for a named lost device, checks its text, colours and indifference to the mouse,
// then hides it again with an empty name.
TEST (DeviceLostNotice, namesTheLostDeviceWhileOneIsLostAndTakesNoClicks)
{
    DeviceLostNotice notice;
    EXPECT_FALSE (notice.isVisible());

    notice.showLostDevice ("JACK: system");
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getText(), "The audio device (JACK: system) was lost. Waiting for it to come back...");
    EXPECT_EQ (notice.findColour (juce::Label::backgroundColourId), juce::Colour (0xfff0c040));
    EXPECT_EQ (notice.findColour (juce::Label::textColourId), juce::Colours::black);

    // Both start as true, so the false values expected below must have been written by the getter.
    bool clicks = true, childClicks = true;
    notice.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    notice.showLostDevice ({});
    EXPECT_FALSE (notice.isVisible());
}
