// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TempoText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // Checks how tempo text is parsed and how its prefix is added and stripped. A table pairs each
    // input with the tempo it must give, or with an empty optional where parsing must refuse it.
    // The tests share only constant data, so they can run in any order.
    struct ParseCase
    {
        std::string text;   // UTF-8
        std::optional<double> tempo;
    };

    // A literal such as "1\xd9\xab" "5" is split because a hex escape takes every hex digit after
    // it, so an unsplit 5 would join the escape.
    const ParseCase parseCases[] = {
        { "120", 120.0 },
        { "95.5", 95.5 },
        { "007", 7.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "999", 999.0 },
        { "300.5", 300.5 },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "..", std::nullopt },
        { "0", std::nullopt },
        { "0.0", std::nullopt },
        { "000", std::nullopt },
        { "1.2.3", std::nullopt },
        { "..5", std::nullopt },
        { "12a", std::nullopt },
        { "-5", std::nullopt },
        { "+5", std::nullopt },
        { "1e3", std::nullopt },
        { "inf", std::nullopt },
        { "nan", std::nullopt },
        { "1,5", std::nullopt },
        { " 95", std::nullopt },
        { "95 ", std::nullopt },
        { "BPM: 95", std::nullopt },
        // Digits and points from outside ASCII are not ours.
        { "\xd9\xa3", std::nullopt },                        // Arabic-Indic three
        { "\xd9\xa1\xd9\xa2\xd9\xa0", std::nullopt },        // Arabic-Indic 120
        { "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x90", std::nullopt }, // full-width 120
        { "1\xd9\xab" "5", std::nullopt },                   // Arabic decimal separator
        { "1\xef\xbc\x8e" "5", std::nullopt },               // full-width full stop
        // Values at and beyond the range of a double.
        { std::string (300, '9'), 1.0e300 },
        { "1" + std::string (308, '0'), 1.0e308 },
        { "1" + std::string (309, '0'), std::nullopt },     // infinite
        { std::string (400, '9'), std::nullopt },
        { "0." + std::string (400, '0') + "1", std::nullopt }, // rounds to zero
    };
}

TEST (TempoText, acceptsOnlyPositiveFiniteNumbersOfAsciiDigitsWithAtMostOnePoint)
{
    for (const auto& c : parseCases)
    {
        // Cut to 40 bytes so that the inputs of 300 digits and more don't flood a failure message.
        SCOPED_TRACE ("text '" + c.text.substr (0, 40) + "'");
        const auto tempo = TempoText::parse (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
        // Must be fatal: the dereference below needs both optionals to agree. The first mismatch
        // therefore ends the test, and later rows are not tried.
        ASSERT_EQ (tempo.has_value(), c.tempo.has_value());

        if (c.tempo)
        {
            EXPECT_DOUBLE_EQ (*tempo, *c.tempo);
        }
    }
}

TEST (TempoText, restingTextKeepsWhatWasTyped)
{
    // The text is not rebuilt from the number: 007 keeps its zeros, though it parses as 7.
    EXPECT_EQ (TempoText::withPrefix ("007"), "BPM: 007");
    EXPECT_EQ (TempoText::withPrefix ("120"), "BPM: 120");
}

TEST (TempoText, gainingFocusRemovesEveryPrefixCharacterWhereverItStands)
{
    // Removal goes by single character and by case: "bpm: 9" loses only the colon and the space,
    // giving "bpm9".
    const std::pair<const char*, const char*> cases[] = {
        { "BPM: 120", "120" },
        { "1 2", "12" },
        { "a1b", "a1b" },
        { "bpm: 9", "bpm9" },
        { "MB:P 7 ", "7" },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (TempoText::withoutPrefix (text), juce::String (expected)) << text;
}
