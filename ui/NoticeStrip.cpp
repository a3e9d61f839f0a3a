// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoticeStrip.h"

namespace
{
    const juce::Colour stripColour (0xfff0c040);
}

NoticeStrip::NoticeStrip (HostNotices& noticesToShow)
    : notices (noticesToShow),
      shownLines (notices.getLines())
{
    setInterceptsMouseClicks (false, false);
    setVisible (! shownLines.isEmpty());
    notices.addChangeListener (this);
}

NoticeStrip::~NoticeStrip()
{
    // The notices outlive the strip, so staying registered would leave them calling a deleted
    // listener.
    notices.removeChangeListener (this);
}

void NoticeStrip::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Refreshed before onHeightChanged runs, because the content's layout then reads
    // getNeededHeight, which counts these lines: two notices give 48 pixels.
    shownLines = notices.getLines();
    setVisible (! shownLines.isEmpty());
    repaint();

    if (onHeightChanged != nullptr)
        onHeightChanged();
}

void NoticeStrip::paint (juce::Graphics& g)
{
    g.fillAll (stripColour);
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (15.0f));

    // Row i starts at i * lineHeight, so the third notice spans y 48 to 72; text too wide for its
    // row is squeezed or cut short, not wrapped.
    for (int i = 0; i < shownLines.size(); ++i)
        g.drawFittedText (shownLines[i], getLocalBounds().withY (i * lineHeight).withHeight (lineHeight).reduced (4, 0),
                          juce::Justification::centred, 1);
}
