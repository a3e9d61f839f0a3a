// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <optional>

//==============================================================================
/**
    The floating on-screen keyboard. It owns its keyboard component as content. Its owner (the
    content component) owns the window and deletes it when the close button asks for it; the next
    click on "Keyboard" builds a new one.

    Closing the window lets go of the notes that its keys and mouse started, and of a mouse button
    held on it; notes from MIDI devices are not its own and keep sounding. Message thread only.
*/
class KeyboardWindow final : public juce::DocumentWindow,
                             private juce::Timer
{
public:
    /** `onCloseButton` is the owner's: it deletes this window, from inside the call. */
    KeyboardWindow (const juce::String& name, juce::Colour backgroundColour, int buttons,
                    juce::MidiKeyboardComponent* keyboardToOwn, std::function<void()> onCloseButton);
    ~KeyboardWindow() override;

    void closeButtonPressed() override;
    void focusGained (juce::Component::FocusChangeType cause) override;
    void moved() override;

    /** Keeps the window where it was placed on opening (its bounds' top-left corner, in screen
        coordinates), also under a window manager that reads the window's hints before the
        framework has finished writing them: openbox then places about one opening in three where
        it likes, and may put it back there once more after being asked to move it. For a moment
        after the window manager has framed the window, a window standing elsewhere is moved to
        where its frame stands at the given place, as it is when the hints were read in time. A
        window manager that frames it there leaves nothing to do. */
    void keepPlacedAt (juce::Point<int> topLeft);

    static constexpr int width = 420;
    static constexpr int height = 50;

    /** Where a new keyboard window goes, in screen coordinates: centred in the given content
        bounds less a 20-pixel margin, counted from the screen's top-left corner (not from where
        the main window stands), truncated toward zero. */
    static juce::Rectangle<int> placementFor (juce::Rectangle<int> contentBounds);

private:
    void letGoOfTheMouse();

    // Moves a window the window manager framed elsewhere; looked at on each move and, as the
    // frame's size may be known only after the last move, on a short timer. A window system
    // without a window manager frames nothing, so the wait for a frame has a limit; once framed,
    // the place is kept for a moment only, which no one drags a new window within.
    void keepPlaceOnceFramed();
    void timerCallback() override;
    void stopKeepingThePlace();
    static constexpr int framedCheckIntervalMs = 20;
    static constexpr juce::uint32 framingLimitMs = 5000;
    static constexpr juce::uint32 keptAfterFramingMs = 1000;
    static constexpr int movesAfterFramingLimit = 8;
    juce::uint32 placedAtMs = 0;
    std::optional<juce::uint32> framedAtMs;
    int movesAfterFraming = 0;

    std::function<void()> onCloseButton;

    // From opening until a moment after the window manager has framed the window.
    std::optional<juce::Point<int>> placeToKeep;

    // Owned as the window's content; read as null should the framework have let it go first.
    juce::Component::SafePointer<juce::MidiKeyboardComponent> keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardWindow)
};
