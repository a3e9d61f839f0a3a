// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

// The X headers stay in the .cpp: their macros (None, Bool, Status, KeyPress...) clash with the
// framework's names.
struct _XDisplay;

//==============================================================================
/**
    Makes sure that no X event waits in Xlib's queue while the message loop sleeps.

    The framework reads the X connection when, and only when, its socket is readable. But every
    Xlib call that waits for a reply (a focus or pointer query, a window-attribute query, XSync)
    also moves the events that arrived before that reply from the socket into Xlib's queue. When
    such a call is made outside the framework's event handler (from a timer, while a window is
    shown, moved to the front or destroyed), those events are left in the queue with an empty
    socket, and the loop sleeps until more X traffic comes: a click or a key press is handled
    late, or never on a quiet display.

    This watches Xlib queueing every core event, on whichever thread reads the connection, and
    then asks for a look on the message thread; there, if events are still queued, it sends the
    host an empty event through the X server, so that the socket becomes readable and the
    framework handles the whole queue in order.

    The look is asked for with a message rather than a descriptor of its own: the framework's
    event loop keeps the ready descriptors' callbacks in a list that a modal loop inside one of
    them refills, which is only safe while no more descriptors can be ready than it had room for.

    Linux only. Created and deleted on the message thread, after the framework has opened its
    display and before it closes it; one at a time.
*/
class XEventQueueWaker final : private juce::AsyncUpdater
{
public:
    explicit XEventQueueWaker (_XDisplay* display);
    ~XEventQueueWaker() override;

    /** The framework's own display connection. */
    static _XDisplay* getFrameworkDisplay();

private:
    struct Hooks;

    void handleAsyncUpdate() override;

    _XDisplay* const display;

    // An unmapped window of our own that receives the empty event; the framework ignores events
    // for windows that are not its own.
    unsigned long wakeWindow = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventQueueWaker)
};
