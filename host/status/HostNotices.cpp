// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostNotices.h"

// Keeps one text per condition in a map and calls listeners synchronously, only when a line
// appears, changes or goes.
void HostNotices::show (Kind kind, const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (text.isEmpty())
        return hide (kind);

    auto [line, added] = lines.try_emplace (kind, text);

    // A new entry already equals the text, so without the check of added its first showing would
    // go unannounced.
    if (! added && line->second == text)
        return;

    line->second = text;
    sendSynchronousChangeMessage();
}

void HostNotices::hide (Kind kind)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (lines.erase (kind) > 0)
        sendSynchronousChangeMessage();
}

bool HostNotices::isShown (Kind kind) const
{
    return lines.count (kind) > 0;
}

juce::String HostNotices::getText (Kind kind) const
{
    const auto line = lines.find (kind);
    return line != lines.end() ? line->second : juce::String();
}

juce::StringArray HostNotices::getLines() const
{
    juce::StringArray shown;

    // The map sorts by Kind, so the enum's declaration order decides this order.
    for (const auto& [kind, text] : lines)
        shown.add (text);

    return shown;
}
