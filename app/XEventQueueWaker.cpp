// SPDX-License-Identifier: GPL-3.0-or-later
#include "XEventQueueWaker.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlibint.h>

#include <array>
#include <atomic>

namespace
{
    // Core events are 2 (KeyPress) up to LASTEvent; 0 and 1 are errors and replies. Generic
    // events take another path through Xlib and carry no core input.
    constexpr int firstCoreEvent = 2;
    constexpr int genericEvent = 35;
}

struct XEventQueueWaker::Hooks
{
    using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);

    static inline std::atomic<XEventQueueWaker*> waker { nullptr };
    static inline std::array<WireToEvent, LASTEvent> previous {};

    static bool isHooked (int type) { return type >= firstCoreEvent && type < LASTEvent && type != genericEvent; }

    // Xlib calls this, display locked, for each core event it moves into its queue, from
    // whichever call read the connection and on that call's thread.
    static Bool eventQueued (Display* d, XEvent* event, xEvent* wire)
    {
        const auto result = previous[(size_t) (wire->u.u.type & 0x7f)] (d, event, wire);

        // Coalesced: a burst of events asks for one look.
        if (auto* w = waker.load (std::memory_order_acquire))
            w->triggerAsyncUpdate();

        return result;
    }
};

//==============================================================================
XEventQueueWaker::XEventQueueWaker (Display* displayToWatch)
    : display (displayToWatch)
{
    jassert (display != nullptr);
    jassert (Hooks::waker.load() == nullptr);

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    wakeWindow = XCreateWindow (display, DefaultRootWindow (display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                nullptr, 0, nullptr);
    Hooks::waker.store (this, std::memory_order_release);

    for (int type = firstCoreEvent; type < LASTEvent; ++type)
        if (Hooks::isHooked (type))
            Hooks::previous[(size_t) type] = XESetWireToEvent (display, type, Hooks::eventQueued);
}

XEventQueueWaker::~XEventQueueWaker()
{
    {
        // Xlib holds the display lock while it calls the hook, so once the converters are
        // restored under the lock, no thread is still inside it.
        juce::XWindowSystemUtilities::ScopedXLock xLock;

        for (int type = firstCoreEvent; type < LASTEvent; ++type)
            if (Hooks::isHooked (type))
                XESetWireToEvent (display, type, Hooks::previous[(size_t) type]);

        Hooks::waker.store (nullptr, std::memory_order_release);
        XDestroyWindow (display, wakeWindow);
        XFlush (display);
    }

    cancelPendingUpdate();
}

_XDisplay* XEventQueueWaker::getFrameworkDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

// Message thread. The update is marked handled before this is called, so an event queued from
// here on asks for another look.
void XEventQueueWaker::handleAsyncUpdate()
{
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (XEventsQueued (display, QueuedAlready) == 0)
        return;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = wakeWindow;
    wake.xclient.format = 32;
    XSendEvent (display, wakeWindow, False, NoEventMask, &wake);
    XFlush (display);
}
