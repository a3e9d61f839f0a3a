// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

class MainContentComponent;

//==============================================================================
/**
    The floating on-screen keyboard. It owns its keyboard component as content and deletes
    itself when its close button is pressed; the next click on "Keyboard" builds a new one.

    The owner (the content component) only points at the window and its keyboard while
    keyboardWindowOpen is true, which this window's destructor clears. Closing the window lets go
    of the notes that its keys and mouse started, and of a mouse button held on it; notes from
    MIDI devices are not its own and keep sounding. Message thread only.
*/
class KeyboardWindow final : public juce::DocumentWindow
{
public:
    KeyboardWindow (const juce::String& name, juce::Colour backgroundColour, int buttons,
                    juce::MidiKeyboardComponent* keyboardToOwn, MainContentComponent* ownerToNotify);
    ~KeyboardWindow() override;

    void closeButtonPressed() override;
    void focusGained (juce::Component::FocusChangeType cause) override;

    static constexpr int width = 420;
    static constexpr int height = 50;

    /** Where a new keyboard window goes, in screen coordinates: centred in the given content
        bounds less a 20-pixel margin, counted from the screen's top-left corner (not from where
        the main window stands), truncated toward zero. */
    static juce::Rectangle<int> placementFor (juce::Rectangle<int> contentBounds);

private:
    void letGoOfTheMouse();

    MainContentComponent* owner;

    // Owned as the window's content; null once the owner has deleted it first, at quit.
    juce::Component::SafePointer<juce::MidiKeyboardComponent> keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardWindow)
};
