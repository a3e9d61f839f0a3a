// SPDX-License-Identifier: GPL-3.0-or-later
#include "DetectableKeyRepeat.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/XKBlib.h>

DetectableKeyRepeat::DetectableKeyRepeat (Display* displayToUse)
    : display (displayToUse)
{
    jassert (display != nullptr);

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    Bool supported = False;
    // Read before the change below, because afterwards the answer would be the new setting and the
    // destructor could not tell what to go back to.
    wasOn = XkbGetDetectableAutoRepeat (display, &supported) != False;

    // The server answers with the setting now in force.
    on = supported != False && XkbSetDetectableAutoRepeat (display, True, nullptr) != False;
}

DetectableKeyRepeat::~DetectableKeyRepeat()
{
    // Nothing to undo if the setting never took effect or was already on beforehand.
    if (! on || wasOn)
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XkbSetDetectableAutoRepeat (display, False, nullptr);
}
