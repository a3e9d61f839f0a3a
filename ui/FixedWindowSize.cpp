// SPDX-License-Identifier: GPL-3.0-or-later
#include "FixedWindowSize.h"

#include "X11WindowHints.h"

FixedWindowSize::FixedWindowSize (juce::Component& topLevelWindow)
    : window (topLevelWindow)
{
    window.addComponentListener (this);
    X11WindowHints::holdSize (window);
}

FixedWindowSize::~FixedWindowSize()
{
    window.removeComponentListener (this);
}

void FixedWindowSize::componentMovedOrResized (juce::Component&, bool, bool)
{
    X11WindowHints::holdSize (window);
}

// Showing the window may give it a new native window, with the framework's hints only.
void FixedWindowSize::componentVisibilityChanged (juce::Component&)
{
    X11WindowHints::holdSize (window);
}

void FixedWindowSize::windowPainted()
{
    X11WindowHints::holdSize (window);
}
