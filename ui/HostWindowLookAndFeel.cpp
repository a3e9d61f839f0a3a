// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostWindowLookAndFeel.h"

#include "HostMainWindow.h"

HostWindowLookAndFeel::HostWindowLookAndFeel()
{
    setColour (juce::TextButton::textColourOnId, juce::Colour (buttonTextColour));
    setColour (juce::TextButton::textColourOffId, juce::Colour (buttonTextColour));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (editorOutlineColour));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (editorBackgroundColour));
}

juce::Font HostWindowLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font ("Roboto", buttonHeight > 13 ? 15.0f : 11.0f, juce::Font::plain);
}

void HostWindowLookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow& window,
                                                           int titleBarX, int titleBarY, int titleBarW, int,
                                                           juce::Button*, juce::Button*, juce::Button*, bool)
{
    // The framework's own minimise button is left at the empty bounds it was created with, and
    // the title text gets no room between the buttons: only the host's controls and close show.
    auto* hostWindow = dynamic_cast<HostMainWindow*> (&window);

    if (hostWindow == nullptr)
        return;

    const auto y = titleBarY + controlTop;

    if (auto* close = window.getCloseButton())
        close->setBounds (titleBarX + titleBarW - closeFromRight, y, closeSize, closeSize);

    if (hostWindow->optionsButton != nullptr)
        hostWindow->optionsButton->setBounds (titleBarX + optionsX, y, buttonWidth, controlHeight);

    if (hostWindow->keyboardButton != nullptr)
        hostWindow->keyboardButton->setBounds (titleBarX + keyboardX, y, buttonWidth, controlHeight);

    if (hostWindow->bpmEditor != nullptr)
        hostWindow->bpmEditor->setBounds (titleBarX + tempoX, y, tempoWidth, controlHeight);
}
