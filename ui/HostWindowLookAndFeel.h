// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The main window's look: the host's colours for buttons and text fields and the "Roboto" button
    font. It only draws; the window lays out its own title bar.

    Owned by the HostMainWindow, which gives it to itself and its title-bar controls only.
    Message thread only.
*/
class HostWindowLookAndFeel final : public juce::LookAndFeel_V3
{
public:
    HostWindowLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    //==============================================================================
    static constexpr juce::uint32 buttonTextColour = 0xff423c36;
    static constexpr juce::uint32 editorOutlineColour = 0xff957b5f;
    static constexpr juce::uint32 editorBackgroundColour = 0xffaaa6a6;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostWindowLookAndFeel)
};
