// SPDX-License-Identifier: GPL-3.0-or-later
//
// A message thread and nothing more: this binary runs as other users, without a display or HOME.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
