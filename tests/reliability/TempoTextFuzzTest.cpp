// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/TempoText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
    // The rule, written again without the framework: one or more ASCII digits, at most one
    // point, nothing else, and a value that is a finite double above zero. The value is read by
    // the C library, so a fault in either reader shows up as a disagreement.
    std::optional<double> oracle (const std::u32string& text)
    {
        int digits = 0, points = 0;
        std::string ascii;

        for (auto c : text)
        {
            if (c >= U'0' && c <= U'9')
                ++digits;
            else if (c == U'.')
                ++points;
            else
                return std::nullopt;

            ascii += (char) c;
        }

        if (digits == 0 || points > 1)
            return std::nullopt;

        const auto value = std::strtod (ascii.c_str(), nullptr);

        if (! (value > 0.0) || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    juce::String toJuceString (const std::u32string& text)
    {
        juce::String s;

        for (auto c : text)
            s += juce::String::charToString ((juce::juce_wchar) c);

        return s;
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

TEST (TempoTextFuzz, aHundredThousandRandomTextsAreJudgedExactlyAsTheRuleSays)
{
    juce::Random random (20261215);
    int accepted = 0, refused = 0, disagreements = 0;

    for (int i = 0; i < 100000; ++i)
    {
        const auto text = randomTempoText (random);
        const auto expected = oracle (text);
        const auto actual = TempoText::parse (toJuceString (text));

        const auto agree = expected.has_value() == actual.has_value()
                        && (! expected || std::abs (*actual - *expected) <= 1.0e-12 * *expected);

        if (! agree && ++disagreements <= 10)
            ADD_FAILURE() << "case " << i << ": \"" << toJuceString (text).toStdString() << "\" expected "
                          << (expected ? std::to_string (*expected) : "refusal") << ", got "
                          << (actual ? std::to_string (*actual) : "refusal");

        (expected ? accepted : refused) += 1;
    }

    EXPECT_EQ (disagreements, 0);

    // The generator must reach both sides of the rule often, or the comparison says little.
    EXPECT_GT (accepted, 5000);
    EXPECT_GT (refused, 5000);
}

TEST (TempoTextFuzz, edgesOfTheRuleAreJudgedLikeTheOracle)
{
    const std::u32string cases[] = {
        U"", U".", U"..", U"0", U"0.0", U".5", U"5.", U"007", U"1.2.3", U"+1", U"-1", U"1e3", U"inf", U"nan",
        U" 1", U"1 ", U"\uff11\uff12\uff10", U"\u0661\u0662\u0660", U"1\u066b5",
        std::u32string (400, U'9'), U"0." + std::u32string (400, U'0') + U"1",
        U"1" + std::u32string (308, U'0'), U"1" + std::u32string (309, U'0'),
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (toJuceString (text).substring (0, 40).toStdString());
        const auto expected = oracle (text);
        const auto actual = TempoText::parse (toJuceString (text));

        ASSERT_EQ (expected.has_value(), actual.has_value());

        if (expected)
        {
            EXPECT_NEAR (*actual, *expected, 1.0e-12 * *expected);
        }
    }
}
