// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/player/TavimorPluginProcessorPlayer.h"

#include <gtest/gtest.h>

// Checks the position a player reports through getPosition when no device has been started and no
// processor set. One test pins down the whole default position, the other stores tempos in
// positionInfo.bpm and compares what comes back with that default.
TEST (PlayHead, reportsTheTempoAndAStopped44TransportAtZero)
{
    TavimorPluginProcessorPlayer player;
    const auto position = player.getPosition();
    ASSERT_TRUE (position.hasValue());

    EXPECT_EQ (position->getBpm(), juce::makeOptional (120.0));
    ASSERT_TRUE (position->getTimeSignature().hasValue());
    EXPECT_EQ (position->getTimeSignature()->numerator, 4);
    EXPECT_EQ (position->getTimeSignature()->denominator, 4);
    EXPECT_EQ (position->getPpqPosition(), juce::makeOptional (0.0));
    EXPECT_EQ (position->getPpqPositionOfLastBarStart(), juce::makeOptional (0.0));
    EXPECT_EQ (position->getTimeInSamples(), juce::makeOptional<int64_t> (0));
    EXPECT_EQ (position->getTimeInSeconds(), juce::makeOptional (0.0));
    EXPECT_EQ (position->getEditOriginTime(), juce::makeOptional (0.0));
    EXPECT_FALSE (position->getFrameRate().hasValue());
    EXPECT_FALSE (position->getIsPlaying());
    EXPECT_FALSE (position->getIsRecording());
    EXPECT_FALSE (position->getIsLooping());
    // Loop points are reported although looping is off, as an empty range from 0 to 0.
    ASSERT_TRUE (position->getLoopPoints().hasValue());
    EXPECT_EQ (position->getLoopPoints()->ppqStart, 0.0);
    EXPECT_EQ (position->getLoopPoints()->ppqEnd, 0.0);
}

TEST (PlayHead, passesAStoredTempoOnUnchangedAndNothingElse)
{
    TavimorPluginProcessorPlayer player;
    const auto before = *player.getPosition();

    // A fraction, a very slow and a very fast tempo show that the value is neither rounded nor
    // clamped.
    for (const auto tempo : { 300.5, 0.5, 95.0, 1.0e6 })
    {
        player.positionInfo.bpm.store (tempo, std::memory_order_relaxed);
        auto after = *player.getPosition();
        EXPECT_EQ (after.getBpm(), juce::makeOptional (tempo));

        // With the tempo put back, say 300.5 to 120, one comparison covers all the other fields.
        after.setBpm (before.getBpm());
        EXPECT_TRUE (after == before) << "only the tempo may change, at tempo " << tempo;
    }
}
