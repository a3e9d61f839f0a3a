// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Keeps a top-level window's size its program's alone: after every move, resize and paint of
    the window (the framework rewrites the window's size hints without limits on each of them)
    the hints say again that its smallest and largest size are the size it has
    (X11WindowHints::holdSize).

    Owned by the window it watches, and deleted before the window's framework part. Message
    thread only.
*/
class FixedWindowSize final : private juce::ComponentListener
{
public:
    explicit FixedWindowSize (juce::Component& topLevelWindow);
    ~FixedWindowSize() override;

    /** The window calls this after each of its paints (from paintOverChildren, which every
        paint reaches): the framework rewrites the hints without limits, with an unchanged size,
        whenever it makes a new back buffer for a paint, the first one and again after the
        window was idle for a few seconds. Nothing is written while the hints are right. */
    void windowPainted();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;

    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FixedWindowSize)
};
