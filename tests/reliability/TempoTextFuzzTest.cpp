// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TempoText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
    juce::String toJuceString (const std::u32string& text)
    {
        juce::String s;

        for (auto c : text)
            s += juce::String::charToString ((juce::juce_wchar) c);

        return s;
    }

    /** ASCII digits and points only, with at least one digit and at most one point. */
    bool isPlainDecimal (const std::u32string& text)
    {
        const auto points = std::count (text.begin(), text.end(), U'.');
        const auto digits = std::count_if (text.begin(), text.end(), [] (char32_t c) { return c >= U'0' && c <= U'9'; });
        return digits > 0 && points <= 1 && (size_t) (digits + points) == text.size();
    }

    /** The value as the C library reads it; only called for plain decimals, which are ASCII. */
    double cLibraryValue (const std::u32string& text)
    {
        return std::strtod (std::string (text.begin(), text.end()).c_str(), nullptr);
    }

    /** Mostly short strings of the characters that matter (digits, points, signs, exponents),
        with spaces, letters and characters from outside ASCII that look like digits or points;
        now and then a long run of digits, to reach values beyond a double's range. */
    std::u32string randomTempoText (juce::Random& random)
    {
        static const std::u32string pool[] = {
            U"0123456789", U"0123456789", U"0123456789", U".", U".", U"+-", U"eE", U" \t\n",
            U"abxyzBPM:", U"\u00e9\u00a0\u00b7\u066b\u2024\uff0e",
            U"\u0663\u0967\uff11\uff19\u00b2\u00bd\u2155", U"\U0001f600\U0001d7ce",
        };

        std::u32string text;
        const auto length = random.nextInt (20) == 0 ? 300 + random.nextInt (100) : random.nextInt (12);

        // Half of the texts use only digits and points, so that acceptance is common too.
        const auto poolSize = random.nextBool() ? 5 : (int) std::size (pool);

        for (int i = 0; i < length; ++i)
        {
            const auto& chars = pool[random.nextInt (poolSize)];
            text += chars[(size_t) random.nextInt ((int) chars.size())];
        }

        return text;
    }
}

// The table in TempoTextTest pins the rule case by case; this looks for texts nobody thought of.
// Whatever is accepted is a plain decimal whose value the C library reads alike, and a plain
// decimal is refused only when its value is zero or beyond a double.
TEST (TempoTextFuzz, aHundredThousandRandomTextsAreAcceptedOnlyAsPlainDecimalsReadAsTheCLibraryReadsThem)
{
    juce::Random random (20261215);
    int accepted = 0, refused = 0, failures = 0;

    for (int i = 0; i < 100000 && failures < 10; ++i)
    {
        const auto text = randomTempoText (random);
        const auto tempo = TempoText::parse (toJuceString (text));
        const auto plain = isPlainDecimal (text);
        const auto value = plain ? cLibraryValue (text) : 0.0;
        const auto shown = "case " + std::to_string (i) + ": \"" + toJuceString (text).substring (0, 60).toStdString() + "\"";

        if (tempo.has_value())
        {
            ++accepted;

            if (! plain || std::abs (*tempo - value) > 1.0e-12 * value)
            {
                ++failures;
                ADD_FAILURE() << shown << " was accepted as " << *tempo;
            }
        }
        else
        {
            ++refused;

            if (plain && value > 0.0 && std::isfinite (value))
            {
                ++failures;
                ADD_FAILURE() << shown << " was refused";
            }
        }
    }

    // The generator must reach both sides of the rule often, or the checks say little.
    EXPECT_GT (accepted, 5000);
    EXPECT_GT (refused, 5000);
}
