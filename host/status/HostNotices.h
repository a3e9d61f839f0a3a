// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <map>

//==============================================================================
/**
    What the host knows that the musician should see: one line for each condition that holds now
    (a lost device, an instrument too heavy for the buffer, a setup that could not be saved...),
    shown in the strip above the instrument, never over it and never as an alert. Standard error
    keeps its own lines for those who look there.

    Owned by whoever owns the parts that show and hide lines, and outlives them; the window's
    strip listens. Listeners hear of each change synchronously, so that a window laid out after
    a change already has the strip's new height.

    Message thread only.
*/
class HostNotices final : public juce::ChangeBroadcaster
{
public:
    /** The conditions the host tells of, the most important first: the strip shows its lines in
        this order. */
    enum class Kind
    {
        deviceLost,             // the device in use is gone; the host waits for it
        deviceAbandoned,        // a device's thread did not come back; the host went on without it
        instrumentRestarted,    // the host was started again after a crash while playing
        overload,               // the instrument needs longer than a block lasts
        nonFiniteOutput,        // the instrument wrote samples that are not numbers
        midiLost,               // MIDI messages were dropped on the way to the instrument
        dropouts,               // blocks the device had to play without the instrument
        setupNotSaved,          // the device setup could not be written to the settings file
        normalPriority,         // audio runs without real-time priority
        checkProgramMissing     // the instrument is loaded without being tried first
    };

    HostNotices() = default;

    /** Shows the line for a condition, or replaces its text; nothing changes for the same text. */
    void show (Kind kind, const juce::String& text);

    /** Takes the line for a condition away, if it is shown. */
    void hide (Kind kind);

    bool isShown (Kind kind) const;
    juce::String getText (Kind kind) const;

    /** The lines shown now, the most important first. */
    juce::StringArray getLines() const;

private:
    std::map<Kind, juce::String> lines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostNotices)
};
