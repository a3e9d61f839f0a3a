// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/IdleHostWindow.h"
#include "ui/HostMainWindow.h"
#include "ui/KeyboardWindow.h"

#include <gtest/gtest.h>

TEST (KeyboardPlacement, centresTheWindowInTheContentLessItsMarginTruncatingTowardZero)
{
    struct Case
    {
        int contentWidth, contentHeight;
        juce::Rectangle<int> expected;
    };

    const Case cases[] = {
        { 1175, 730, { 377, 340, 420, 50 } },
        { 100, 730, { -160, 340, 420, 50 } },
        { 101, 730, { -159, 340, 420, 50 } },
        { 39, 730, { -190, 340, 420, 50 } },
        { 0, 730, { -190, 340, 420, 50 } },
        { 1175, 60, { 377, 5, 420, 50 } },
        { 800, 450, { 190, 200, 420, 50 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KeyboardWindow::placementFor ({ 0, 0, c.contentWidth, c.contentHeight }), c.expected)
            << c.contentWidth << " x " << c.contentHeight;
}

namespace
{
    class KeyboardWindowTest : public TestSupport::IdleHostWindow
    {
    };

    juce::Colour pixelAtKey (juce::MidiKeyboardComponent& keyboard, int note)
    {
        const auto keyArea = keyboard.getRectangleForKey (note).toNearestInt();
        const auto image = keyboard.createComponentSnapshot (keyboard.getLocalBounds());
        return image.getPixelAt (keyArea.getCentreX(), keyArea.getBottom() - 4);
    }
}

TEST_F (KeyboardWindowTest, opensOneWindowAtTheComputedPlaceAndASecondClickChangesNothing)
{
    content().showKeyboardWindow();
    ASSERT_TRUE (content().keyboardWindowOpen);
    auto* first = content().keyboardWindow;

    EXPECT_EQ (first->getBounds(), KeyboardWindow::placementFor (content().getLocalBounds()));
    EXPECT_TRUE (first->isAlwaysOnTop());
    EXPECT_EQ (content().keyboardComponent->getLowestVisibleKey(), 36);
    EXPECT_EQ (content().keyboardComponent->getBounds().getWidth(), 420);

    window->keyboardButton->triggerClick();
    TestSupport::runLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (content().keyboardWindow, first);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 2);
}

TEST_F (KeyboardWindowTest, aDeviceNoteLightsItsKeyAndStaysLitInAReopenedWindow)
{
    content().showKeyboardWindow();
    auto* keyboard = content().keyboardComponent;
    const auto unlit = pixelAtKey (*keyboard, 60);

    auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    note.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    content().player.handleIncomingMidiMessage (nullptr, note);

    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return pixelAtKey (*keyboard, 60) != unlit; }));

    content().keyboardWindow->closeButtonPressed();
    EXPECT_FALSE (content().keyboardWindowOpen);

    content().showKeyboardWindow();
    ASSERT_TRUE (content().keyboardWindowOpen);
    EXPECT_NE (pixelAtKey (*content().keyboardComponent, 60), unlit);
    EXPECT_EQ (pixelAtKey (*content().keyboardComponent, 62), unlit);
}

TEST_F (KeyboardWindowTest, closingTheMainWindowWithTheKeyboardOpenDeletesBoth)
{
    content().showKeyboardWindow();
    juce::Component::SafePointer<juce::Component> keyboard (content().keyboardComponent);
    juce::Component::SafePointer<juce::Component> keyboardWindow (content().keyboardWindow);

    window.reset();

    EXPECT_EQ (keyboard.getComponent(), nullptr);
    EXPECT_EQ (keyboardWindow.getComponent(), nullptr);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}
