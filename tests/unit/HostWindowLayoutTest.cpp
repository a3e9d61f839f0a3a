// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/IdleHostWindow.h"
#include "ui/HostMainWindow.h"

#include <gtest/gtest.h>

namespace
{
    // Lays out the title bar in any rectangle a test gives, whatever size the window really has.
    class HostWindowLayout : public TestSupport::IdleHostWindow
    {
    protected:
        void layOut (juce::Rectangle<int> titleBar)
        {
            window->layOutTitleBar (titleBar);
        }
    };
}

TEST_F (HostWindowLayout, placesTheControlsFromTheLeftAndTheCloseButtonAtTheRightEnd)
{
    struct Case
    {
        juce::Rectangle<int> titleBar;
        juce::Rectangle<int> close, options, keyboard, tempo;
    };

    // The controls start 10 pixels in from the bar's left edge with gaps of 10, and sit 3 below
    // its top. The close button starts 24 before the right end. In the second row that gives 5 +
    // 10 = 15, 15 + 65 + 10 = 90, 90 + 65 + 10 = 165, 7 + 3 = 10 and 5 + 400 - 24 = 381.
    const Case cases[] = {
        { { 1, 1, 1175, 26 }, { 1152, 4, 20, 20 }, { 11, 4, 65, 20 }, { 86, 4, 65, 20 }, { 161, 4, 80, 20 } },
        { { 5, 7, 400, 30 }, { 381, 10, 20, 20 }, { 15, 10, 65, 20 }, { 90, 10, 65, 20 }, { 165, 10, 80, 20 } },
        // Narrower than 264 pixels: the close button overlaps the tempo field; nothing else moves.
        { { 0, 0, 200, 26 }, { 176, 3, 20, 20 }, { 10, 3, 65, 20 }, { 85, 3, 65, 20 }, { 160, 3, 80, 20 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.titleBar.toString());
        layOut (c.titleBar);

        EXPECT_EQ (window->getCloseButton()->getBounds(), c.close);
        EXPECT_EQ (window->optionsButton->getBounds(), c.options);
        EXPECT_EQ (window->keyboardButton->getBounds(), c.keyboard);
        EXPECT_EQ (window->bpmEditor->getBounds(), c.tempo);
    }

    // The window may have no minimise button or one without any area; either way none is seen.
    EXPECT_TRUE (window->getMinimiseButton() == nullptr || window->getMinimiseButton()->getBounds().isEmpty());
}

TEST_F (HostWindowLayout, theFirstLayoutSkipsTheTempoFieldThatDoesNotExistYet)
{
    // Puts the window in the state of a layout that runs before the tempo field is made. The other
    // controls must land where the first row of the table above has them.
    window->bpmEditor.reset();
    layOut ({ 1, 1, 1175, 26 });

    EXPECT_EQ (window->optionsButton->getBounds(), juce::Rectangle<int> (11, 4, 65, 20));
    EXPECT_EQ (window->getCloseButton()->getBounds(), juce::Rectangle<int> (1152, 4, 20, 20));
}

TEST_F (HostWindowLayout, theWindowIsTheContentPlusItsFrameAndResizingMovesOnlyTheCloseButton)
{
    // The frame adds a border of 1 on each side, and in height also the title bar of 26: 1 + 26 +
    // 1 = 28.
    EXPECT_EQ (window->getWidth(), 1175 + 2);
    EXPECT_EQ (window->getHeight(), 730 + 28);
    EXPECT_EQ (window->bpmEditor->getText(), "BPM: 120");

    const auto options = window->optionsButton->getBounds();
    const auto tempo = window->bpmEditor->getBounds();
    const auto close = window->getCloseButton()->getBounds();

    // Resizes the content, not the window: the window has to follow its content, 1275 + 2 = 1277,
    // and lay out its title bar again.
    window->getContentComponent()->setSize (1275, 730);

    EXPECT_EQ (window->getWidth(), 1277);
    EXPECT_EQ (window->optionsButton->getBounds(), options);
    EXPECT_EQ (window->bpmEditor->getBounds(), tempo);
    EXPECT_EQ (window->getCloseButton()->getBounds(), close.translated (100, 0));
}

TEST_F (HostWindowLayout, theFrameIsTheBorderAndTitleBarThatTheWindowStatesForTheEndToEndTests)
{
    constexpr auto border = HostMainWindow::borderThickness;
    const auto& content = *window->getContentComponent();

    // The title bar lies inside the border and the content directly below it, so both share the
    // same left edge and width.
    EXPECT_EQ (window->getTitleBarArea(),
               juce::Rectangle<int> (border, border, window->getWidth() - 2 * border, HostMainWindow::titleBarHeight));
    EXPECT_EQ (content.getBounds(),
               juce::Rectangle<int> (border, border + HostMainWindow::titleBarHeight,
                                     window->getWidth() - 2 * border,
                                     window->getHeight() - 2 * border - HostMainWindow::titleBarHeight));
}

TEST_F (HostWindowLayout, buttonLabelsUseRobotoByHeightAndTheHostColours)
{
    auto& lf = *window->hostLookAndFeel;
    juce::TextButton button;

    // The font height is a step, not a proportion: button heights of 13 and 1 give 11, while 14
    // and 20 give 15.
    const std::pair<int, float> fontCases[] = { { 13, 11.0f }, { 14, 15.0f }, { 20, 15.0f }, { 1, 11.0f } };

    for (auto [buttonHeight, fontHeight] : fontCases)
    {
        const auto font = lf.getTextButtonFont (button, buttonHeight);
        EXPECT_EQ (font.getTypefaceName(), "Roboto");
        EXPECT_EQ (font.getHeight(), fontHeight) << "button height " << buttonHeight;
    }

    EXPECT_EQ (lf.findColour (juce::TextButton::textColourOnId), juce::Colour (66, 60, 54));
    EXPECT_EQ (lf.findColour (juce::TextButton::textColourOffId), juce::Colour (66, 60, 54));
    EXPECT_EQ (lf.findColour (juce::TextEditor::focusedOutlineColourId), juce::Colour (149, 123, 95));
    EXPECT_EQ (lf.findColour (juce::TextEditor::backgroundColourId), juce::Colour (170, 166, 166));
    // Asked of the editor as well, because a colour set on a component itself takes precedence
    // over its look-and-feel's.
    EXPECT_EQ (window->bpmEditor->findColour (juce::TextEditor::backgroundColourId), juce::Colour (170, 166, 166));
}

TEST_F (HostWindowLayout, theHostLookAndFeelOnlyDrawsAndLeavesTheTitleBarOfAnotherWindowToTheFramework)
{
    // The last argument keeps this window off the desktop, so no native window is made; setting
    // its size is enough to lay out the title bar.
    juce::DocumentWindow plain ("plain", juce::Colours::grey, juce::DocumentWindow::allButtons, false);
    plain.setLookAndFeel (window->hostLookAndFeel.get());
    plain.setSize (400, 200);

    // All three buttons having an area shows that the framework's own placing still runs under
    // this look-and-feel, whereas the host's window shows no minimise button.
    EXPECT_FALSE (plain.getCloseButton()->getBounds().isEmpty());
    EXPECT_FALSE (plain.getMinimiseButton()->getBounds().isEmpty());
    EXPECT_FALSE (plain.getMaximiseButton()->getBounds().isEmpty());

    plain.setLookAndFeel (nullptr);
}
