// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's X declarations come with its module only when asked for before any include of it.
#if defined (__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "X11WindowHints.h"

#if JUCE_LINUX
#include <X11/Xutil.h>

#include <cstring>

void X11WindowHints::holdSize (juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (peer == nullptr || display == nullptr)
        return;

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto size = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* hints = XAllocSizeHints();

    if (hints == nullptr)
        return;

    long supplied = 0;

    if (XGetWMNormalHints (display, handle, hints, &supplied) == 0)
        hints->flags = 0;

    // Written only when they change: each write is an event for the window manager, and this
    // runs on every paint.
    const auto before = *hints;
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = size.getWidth();
    hints->min_height = hints->max_height = size.getHeight();

    if (std::memcmp (&before, hints, sizeof (XSizeHints)) != 0)
        XSetWMNormalHints (display, handle, hints);

    XFree (hints);
}

#else
// Other window systems keep a window's size limits themselves.
void X11WindowHints::holdSize (juce::Component&) {}
#endif
