// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The alert that refuses a typed tempo: the platform's modal message box, titled "Fenlow Host",
    without an icon, and at most one at a time.

    While it is up, a click on the main window under a window manager gives that window the
    focus, which the framework hands back to the tempo field; the alert then comes forward and
    takes the focus again, and the field loses it once more, with the same refused text. That
    focus loss is the alert's doing: asking again would open a second alert from inside the
    first one's modal loop, and each click one more, left behind the main window once the
    first is dismissed. The field's owner asks isShowing() before it answers a focus loss.

    Owned by the content component. Message thread only.
*/
class TempoRefusalAlert final
{
public:
    TempoRefusalAlert() = default;

    /** Shows the alert and returns once the user has dismissed it; does nothing while it is up. */
    void show();

    bool isShowing() const noexcept     { return showing; }

private:
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoRefusalAlert)
};
