// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyboardWindow.h"

KeyboardWindow::KeyboardWindow (const juce::String& name, juce::Colour backgroundColour, int buttons,
                                juce::MidiKeyboardComponent* keyboardToOwn, std::function<void()> onCloseButtonToCall)
    : juce::DocumentWindow (name, backgroundColour, buttons, true),
      onCloseButton (std::move (onCloseButtonToCall)),
      keyboard (keyboardToOwn)
{
    setContentOwned (keyboard, true);
}

KeyboardWindow::~KeyboardWindow()
{
    stopTimer();

    // A keyboard deleted while it has the focus hears of no focus loss, so a key or a mouse
    // button held on it would leave its note sounding, and lit, for good. Losing the focus makes
    // it let go of every note its keys and mouse hold; nothing is held while it lacks the focus.
    if (keyboard != nullptr)
        keyboard->giveAwayKeyboardFocus();

    letGoOfTheMouse();
}

void KeyboardWindow::letGoOfTheMouse()
{
    // A button held on this window when it goes comes up somewhere else; over no window of
    // ours, the framework is never told, and would take the next click anywhere in the host for
    // the end of this drag, so that the click did nothing. So the button comes up here, as the
    // window system would have reported it.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto* under = mouse.getComponentUnderMouse();
    auto* peer = getPeer();

    if (! mouse.isDragging() || peer == nullptr || under == nullptr || ! (under == this || isParentOf (under)))
        return;

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                            peer->globalToLocal (mouse.getScreenPosition()),
                            juce::ModifierKeys::currentModifiers,
                            mouse.getCurrentPressure(), mouse.getCurrentOrientation(),
                            juce::Time::currentTimeMillis());
}

void KeyboardWindow::closeButtonPressed()
{
    // The owner deletes this window, and with it the callback, during the call: it is called
    // from a copy.
    const auto close = onCloseButton;
    close();
}

void KeyboardWindow::focusGained (juce::Component::FocusChangeType)
{
    // The keyboard asks for the focus while the new window is still being mapped, which the
    // window system grants later, to the window. Passing it on lets the computer keys play at once.
    if (keyboard != nullptr && keyboard->isShowing())
        keyboard->grabKeyboardFocus();
}

void KeyboardWindow::keepPlacedAt (juce::Point<int> topLeft)
{
    placeToKeep = topLeft;
    placedAtMs = juce::Time::getMillisecondCounter();
    framedAtMs.reset();
    movesAfterFraming = 0;
    startTimer (framedCheckIntervalMs);
}

void KeyboardWindow::moved()
{
    juce::DocumentWindow::moved();
    keepPlaceOnceFramed();
}

void KeyboardWindow::timerCallback()
{
    keepPlaceOnceFramed();

    const auto now = juce::Time::getMillisecondCounter();
    const auto expired = framedAtMs.has_value() ? now - *framedAtMs > keptAfterFramingMs
                                                : now - placedAtMs > framingLimitMs;

    if (! placeToKeep.has_value() || expired)
        stopKeepingThePlace();
}

void KeyboardWindow::stopKeepingThePlace()
{
    placeToKeep.reset();
    stopTimer();
}

void KeyboardWindow::keepPlaceOnceFramed()
{
    // The window manager has framed the window when the framework knows the frame's size.
    auto* peer = getPeer();

    if (! placeToKeep.has_value() || peer == nullptr)
        return;

    const auto frame = peer->getFrameSizeIfPresent();

    if (! frame)
        return;

    if (! framedAtMs.has_value())
        framedAtMs = juce::Time::getMillisecondCounter();

    // Framed at the place given, the window's own area starts inside the frame's top-left corner.
    const auto wanted = *placeToKeep + juce::Point<int> (frame->getLeft(), frame->getTop());

    if (getScreenPosition() == wanted)
        return;

    // A window manager that would not let the window stand there is not argued with for long.
    if (++movesAfterFraming > movesAfterFramingLimit)
    {
        stopKeepingThePlace();
        return;
    }

    setTopLeftPosition (wanted);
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
