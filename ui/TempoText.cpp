// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempoText.h"

#include <cmath>

namespace TempoText
{
    std::optional<double> parse (const juce::String& text)
    {
        int digits = 0, points = 0;

        for (auto c : text)
        {
            if (juce::CharacterFunctions::isDigit (c))
                ++digits;
            else if (c == '.')
                ++points;
            else
                return std::nullopt;
        }

        if (digits == 0 || points > 1)
            return std::nullopt;

        // getDoubleValue() ignores whatever follows a leading number, so without the scan above
        // "12x" would pass as 12.
        const auto value = text.getDoubleValue();

        // Digits alone can still give zero ("0.0") or overflow to infinity.
        if (! (value > 0.0) || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    juce::String withPrefix (const juce::String& text)
    {
        return prefix + text;
    }

    juce::String withoutPrefix (const juce::String& text)
    {
        // Removes a set of characters, not a leading substring: "BPM: 1 2" becomes "12".
        return text.removeCharacters (prefix);
    }
}
