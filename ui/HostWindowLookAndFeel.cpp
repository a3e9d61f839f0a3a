// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostWindowLookAndFeel.h"

// Sets its colours once, over those of LookAndFeel_V3, and picks the button font from the height
// at each request.
HostWindowLookAndFeel::HostWindowLookAndFeel()
{
    setColour (juce::TextButton::textColourOnId, juce::Colour (buttonTextColour));
    setColour (juce::TextButton::textColourOffId, juce::Colour (buttonTextColour));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (editorOutlineColour));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (editorBackgroundColour));
}

juce::Font HostWindowLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Just two sizes: a 20-pixel button gets 15.0, one of 13 pixels or less 11.0.
    return juce::Font ("Roboto", buttonHeight > 13 ? 15.0f : 11.0f, juce::Font::plain);
}
