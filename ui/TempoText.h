// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

//==============================================================================
/** What the tempo field accepts, and how its text reads at rest. */
namespace TempoText
{
    /** Shown before the tempo while the field does not have the focus. */
    inline constexpr const char* prefix = "BPM: ";

    /** The tempo in beats per minute for text made of one or more digits with at most one point
        and a value above zero ("120", "95.5", "007", ".5"), or nothing for any other text: the
        empty text, a lone point, a second point, a sign, an exponent, spaces, letters or a value
        of zero. There is no upper limit.
    */
    std::optional<double> parse (const juce::String& text);

    /** The field's resting text: the prefix and the text exactly as typed. */
    juce::String withPrefix (const juce::String& text);

    /** What remains when the field gains the focus: the text without any character of the
        prefix (capital B, P and M, colons and spaces), wherever they stand. */
    juce::String withoutPrefix (const juce::String& text);
}
