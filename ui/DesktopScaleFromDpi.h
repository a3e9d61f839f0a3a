// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The scale a desktop that publishes none asks for through its font resolution alone.

    The framework takes a display's scale from XSETTINGS (Gdk/WindowScalingFactor), which GNOME,
    KDE and XFCE publish, or from GNOME's own settings; a bare window manager, or a desktop that
    sets only a DPI, gives just the X resource `Xft.dpi` (192 on a screen meant for 2x), which the
    framework never reads: the host would stay at 1x, crisp but tiny. Where the framework found
    no scale (its displays at 1) and XSETTINGS names none, this is `Xft.dpi` / 96 in whole steps,
    rounded as the framework rounds a monitor's DPI into a scale (96 gives 1, 144 and 192 give 2);
    otherwise 1, so a published scale is never multiplied.

    Read once, before the first window. Linux only (1 elsewhere); message thread only.
*/
class DesktopScaleFromDpi final
{
public:
    /** The factor the framework's display scale misses: at least 1. */
    static float missingFactor();

    /** The step `Xft.dpi` asks for (the rule above); 1 for no or a nonsensical resolution. */
    static float stepForDpi (double dpi);

    DesktopScaleFromDpi() = delete;
};
