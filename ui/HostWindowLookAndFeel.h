// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The main window's look: the host's colours for buttons and text fields, the "Roboto" button
    font, and the title-bar layout that puts the close button at the right end and the host's
    three title-bar controls at fixed places from the left.

    Owned by the HostMainWindow, which gives it to itself and its title-bar controls only.
    Message thread only.
*/
class HostWindowLookAndFeel final : public juce::LookAndFeel_V3
{
public:
    HostWindowLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void positionDocumentWindowButtons (juce::DocumentWindow& window,
                                        int titleBarX, int titleBarY, int titleBarW, int titleBarH,
                                        juce::Button* minimiseButton,
                                        juce::Button* maximiseButton,
                                        juce::Button* closeButton,
                                        bool positionTitleBarButtonsOnLeft) override;

    //==============================================================================
    static constexpr juce::uint32 buttonTextColour = 0xff423c36;
    static constexpr juce::uint32 editorOutlineColour = 0xff957b5f;
    static constexpr juce::uint32 editorBackgroundColour = 0xffaaa6a6;

    /** The title-bar places, relative to the title-bar area's left and top edges. The close
        button counts from the right end. */
    static constexpr int controlTop = 3;
    static constexpr int controlHeight = 20;
    static constexpr int optionsX = 10, keyboardX = 85, buttonWidth = 65;
    static constexpr int tempoX = 160, tempoWidth = 80;
    static constexpr int closeFromRight = 24, closeSize = 20;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostWindowLookAndFeel)
};
