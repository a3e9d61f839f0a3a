// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Writes a top-level window's size hints (WM_NORMAL_HINTS) where the framework's own leave a
    window manager free to do what the host does not want.

    The framework writes the hints in two places that undo each other: its size constraints
    (minimum and maximum) when the window's style or limits change, and a bare position and size
    on every move or resize (and on a paint into a new back buffer), which drops those limits.
    What is written here reads the hints the window has, changes only its own fields and writes
    them back when they changed, on the framework's display connection under its lock.

    The sizes are the window's bounds in the display's physical pixels. A window
    without a native peer yet is left alone. Linux only; message thread only.
*/
class X11WindowHints final
{
public:
    /** Minimum and maximum size both the window's present size: a window manager can then
        neither stretch nor shrink it. Needed again after every move or resize of the window. */
    static void holdSize (juce::Component& topLevelWindow);

    X11WindowHints() = delete;
};
