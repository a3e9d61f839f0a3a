// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

struct _XDisplay;

//==============================================================================
/**
    Asks the X server not to split a held key's auto-repeat into release and press pairs.

    By default the server repeats a held key as a release followed by a press. The framework
    treats a release as a repeat only when the next press, with the same time stamp, is already
    queued when it handles the release. The host misses some of them that way (a key held for
    two seconds under Xvfb struck its note five times), and each one it misses lets the note go
    and strikes it again. With the keyboard extension's
    detectable auto-repeat on for the host's own connection, a held key gives one press, further
    presses while it repeats, and one release when it goes up, so a held key holds its note.
    Text fields still repeat: they act on every press.

    The setting belongs to the display connection and is put back when this goes. Linux only.
    Created and deleted on the message thread, while the framework's display is open.
*/
class DetectableKeyRepeat final
{
public:
    explicit DetectableKeyRepeat (_XDisplay* display);
    ~DetectableKeyRepeat();

    /** False when the server has no keyboard extension; repeats then reach the host as before. */
    bool isOn() const noexcept { return on; }

private:
    _XDisplay* const display;
    bool wasOn = false;
    bool on = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetectableKeyRepeat)
};
