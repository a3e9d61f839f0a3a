// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/TempoText.h"

#include <gtest/gtest.h>

namespace
{
    struct ParseCase
    {
        const char* text;
        std::optional<double> tempo;
    };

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
        { "0", std::nullopt },
        { "0.0", std::nullopt },
        { "000", std::nullopt },
        { "1.2.3", std::nullopt },
        { "..5", std::nullopt },
        { "12a", std::nullopt },
        { "-5", std::nullopt },
        { "+5", std::nullopt },
        { "1e3", std::nullopt },
        { "1,5", std::nullopt },
        { " 95", std::nullopt },
        { "95 ", std::nullopt },
        { "BPM: 95", std::nullopt },
        { "\xd9\xa3", std::nullopt }, // an Arabic-Indic digit is not one of ours
    };
}

TEST (TempoText, acceptsOnlyPositiveNumbersWithAtMostOnePoint)
{
    for (const auto& c : parseCases)
    {
        SCOPED_TRACE (std::string ("text '") + c.text + "'");
        EXPECT_EQ (TempoText::parse (juce::String::fromUTF8 (c.text)), c.tempo);
    }
}

TEST (TempoText, refusesANumberTooLargeToBeFinite)
{
    EXPECT_EQ (TempoText::parse (juce::String::repeatedString ("9", 400)), std::nullopt);
    EXPECT_EQ (TempoText::parse (juce::String::repeatedString ("9", 300)), std::stod (std::string (300, '9')));
}

TEST (TempoText, restingTextKeepsWhatWasTyped)
{
    EXPECT_EQ (TempoText::withPrefix ("007"), "BPM: 007");
    EXPECT_EQ (TempoText::withPrefix ("120"), "BPM: 120");
}

TEST (TempoText, gainingFocusRemovesEveryPrefixCharacterWhereverItStands)
{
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
