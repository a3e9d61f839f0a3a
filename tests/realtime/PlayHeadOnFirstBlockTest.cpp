// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandInSession.h"

#include <gtest/gtest.h>

using Realtime::StandInSession;

// The instrument asks for the transport in every block and reports what its first block after
// being prepared saw. A plug-in the player plays has the player as its play head from then on.
TEST (PlayHeadOnFirstBlock, theFirstBlockAPluginPlaysAlreadySeesTheHostsTempo)
{
    StandInSession session (48000.0, 256);
    ASSERT_TRUE (session.isLoaded()) << session.error();

    session.playBlock (256);
    ASSERT_TRUE (session.waitForProbeLines ("time", 1));

    const auto first = session.probe().linesStartingWith ("time")[0];
    EXPECT_TRUE (first.startsWith ("time tempo=120 num=4 den=4 ")) << first;
    EXPECT_TRUE (first.fromFirstOccurrenceOf ("valid=", false, false).contains ("tempo")) << first;
}
