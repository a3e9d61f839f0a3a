// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardWindow.h"

#include "host/MainContentComponent.h"

KeyboardWindow::KeyboardWindow (const juce::String& name, juce::Colour backgroundColour, int requiredButtons,
                                juce::MidiKeyboardComponent* keyboardToOwn, MainContentComponent* ownerToNotify)
    : juce::DocumentWindow (name, backgroundColour, requiredButtons, true),
      owner (ownerToNotify),
      keyboard (keyboardToOwn)
{
    setComponentID ("keyboardWindow");
    setContentOwned (keyboard, true);
}

KeyboardWindow::~KeyboardWindow()
{
    owner->keyboardWindowOpen = false;
}

void KeyboardWindow::closeButtonPressed()
{
    delete this;
}

juce::Rectangle<int> KeyboardWindow::placementFor (juce::Rectangle<int> contentBounds)
{
    const auto area = contentBounds.withPosition (0, 0).reduced (20);
    const auto placed = juce::RectanglePlacement (juce::RectanglePlacement::xMid
                                                  | juce::RectanglePlacement::yMid
                                                  | juce::RectanglePlacement::doNotResize)
                            .appliedTo (juce::Rectangle<double> (0.0, 0.0, width, height), area.toDouble());

    // Truncation toward zero, not rounding: a 101-pixel-wide content gives -159, not -160.
    return { (int) placed.getX(), (int) placed.getY(), width, height };
}
