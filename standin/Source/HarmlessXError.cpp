// SPDX-License-Identifier: GPL-3.0-or-later
#include "HarmlessXError.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fenlow
{

void makeHarmlessXError()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    // No atom has this number on a fresh server: BadAtom on X_ChangeProperty.
    constexpr Atom noSuchAtom = 0x3ffffff;
    const unsigned char value = 0;
    XChangeProperty (display, DefaultRootWindow (display), noSuchAtom, XA_STRING, 8, PropModeReplace, &value, 1);
    XSync (display, False);
    XCloseDisplay (display);
}

} // namespace fenlow
