// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

//==============================================================================
/**
    The floating on-screen keyboard. It owns its keyboard component as content. Its owner (the
    content component) owns the window and deletes it when the close button asks for it; the next
    click on "Keyboard" builds a new one.

    Closing the window lets go of the notes that its keys and mouse started, and of a mouse button
    held on it; notes from MIDI devices are not its own and keep sounding. Message thread only.
*/
class KeyboardWindow final : public juce::DocumentWindow
{
public:
    /** `onCloseButton` is the owner's: it deletes this window, from inside the call. */
    KeyboardWindow (const juce::String& name, juce::Colour backgroundColour, int buttons,
                    juce::MidiKeyboardComponent* keyboardToOwn, std::function<void()> onCloseButton);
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

    std::function<void()> onCloseButton;

    // Owned as the window's content; read as null should the framework have let it go first.
    juce::Component::SafePointer<juce::MidiKeyboardComponent> keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardWindow)
};
