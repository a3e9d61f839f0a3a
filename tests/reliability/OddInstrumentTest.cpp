// SPDX-License-Identifier: GPL-3.0-or-later
//
// Instruments that load but are shaped oddly: no outputs, one, more than the device has, an
// editor that reports no size. The host must play them or say why not, and quit cleanly.

#include "support/HostWithInstrument.h"
#include "ui/WindowSizes.h"

class OddInstrument : public TestSupport::HostWithInstrument
{
};

TEST_F (OddInstrument, instrumentsWithZeroOneOrEightOutputsArePreparedPlayedAndReleasedOnQuit)
{
    const char* plugins[] = { "FenlowStandInOutputs0.so", "FenlowStandInOutputs1.so", "FenlowStandInOutputs8.so" };

    for (const auto* plugin : plugins)
    {
        SCOPED_TRACE (plugin);
        startHostWith (plugin);

        // Either it plays or the user is told; these load, so it must play.
        const auto alert = TestSupport::dismissAlert();
        ASSERT_NE (content().getPluginInstance(), nullptr) << (alert ? alert->title + ": " + alert->message : juce::String());
        EXPECT_FALSE (alert.has_value());
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("prepare rate=48000").size() > 0; }))
            << probe.getFile().loadFileAsString();

        play (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        play (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0));
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("midi ").size() == 2; }))
            << probe.getFile().loadFileAsString();
        EXPECT_TRUE (probe.linesStartingWith ("oversize").isEmpty());

        window.reset();
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains ("close"); })) << probe.getFile().loadFileAsString();
    }
}

TEST_F (OddInstrument, anEditorThatReportsNoSizeLeavesTheWindowUsableAndTheInstrumentPlaying)
{
    startHostWith ("FenlowStandInZeroEditor.so");
    ASSERT_NE (content().getPluginInstance(), nullptr);

    // The framework gives an editor that reports no size a small size of its own; the window
    // follows it as far as it keeps room for the title bar's controls, and stays a window that
    // can be seen, used and closed. The editor sits in the content's top-left corner.
    ASSERT_NE (content().getPluginEditor(), nullptr);
    EXPECT_FALSE (content().getPluginEditor()->getBounds().isEmpty());
    EXPECT_EQ (content().getPluginEditor()->getPosition(), juce::Point<int>());
    EXPECT_TRUE (content().getLocalBounds().contains (content().getPluginEditor()->getBounds()));
    EXPECT_EQ (content().getWidth(), juce::jmax (WindowSizes::minimumContentWidth, content().getPluginEditor()->getWidth()));
    EXPECT_EQ (content().getHeight(), juce::jmax (WindowSizes::minimumContentHeight, content().getPluginEditor()->getHeight()));
    EXPECT_EQ (window->getWidth(), content().getWidth() + 2);
    EXPECT_EQ (window->getHeight(), content().getHeight() + 28);

    play (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.linesStartingWith ("midi ").size() == 1; }))
        << probe.getFile().loadFileAsString();

    window.reset();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return probe.contains ("close"); }));
}
