// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/status/HostNotices.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The strip that shows the host's notices, one line each, the most important at the top. Not
    modal and not a window: the player can still play the keys, open "Options" or quit. It takes
    no clicks, so nothing under it is covered from the mouse.

    A child of the content component, which lays it out above the instrument's editor, never over
    it: the editor is a window of its own, which nothing drawn by the content can cover. The
    content is told through `onHeightChanged` when a line comes or goes.

    Listens to the notices it is given, which outlive it. Message thread only.
*/
class NoticeStrip final : public juce::Component,
                          private juce::ChangeListener
{
public:
    explicit NoticeStrip (HostNotices& noticesToShow);
    ~NoticeStrip() override;

    /** The height the strip needs: one line for each notice, none when there is nothing to say. */
    int getNeededHeight() const noexcept        { return shownLines.size() * lineHeight; }

    const juce::StringArray& getShownLines() const noexcept    { return shownLines; }

    /** Called, synchronously, after the lines changed. */
    std::function<void()> onHeightChanged;

    void paint (juce::Graphics& g) override;

    static constexpr int lineHeight = 24;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    HostNotices& notices;
    juce::StringArray shownLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoticeStrip)
};
