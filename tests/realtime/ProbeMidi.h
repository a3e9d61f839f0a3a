// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Probe.h"

#include <vector>

namespace Realtime
{
    /** A `midi frame=<f> status=<s> data1=<n> data2=<v>` line of the stand-in's probe. */
    struct ProbeMidiEvent
    {
        int frame = -1, status = -1, note = -1, velocity = -1;
    };

    // Events keep the order of the probe's lines, so a caller can skip those it has already seen
    // by index.
    inline std::vector<ProbeMidiEvent> probeMidiEvents (const TestSupport::Probe& probe)
    {
        std::vector<ProbeMidiEvent> events;

        for (const auto& line : probe.linesStartingWith ("midi "))
        {
            juce::StringPairArray fields;

            // The leading "midi" token has no "=" and is passed over.
            for (const auto& token : juce::StringArray::fromTokens (line, " ", ""))
                if (token.contains ("="))
                    fields.set (token.upToFirstOccurrenceOf ("=", false, false),
                                token.fromFirstOccurrenceOf ("=", false, false));

            // The status is read as hexadecimal, the rest as decimal: "status=90 data1=60" gives
            // 0x90 and note 60. A field absent from the line reads as 0, not as the struct's -1.
            events.push_back ({ fields["frame"].getIntValue(),
                                fields["status"].getHexValue32(),
                                fields["data1"].getIntValue(),
                                fields["data2"].getIntValue() });
        }

        return events;
    }
}
