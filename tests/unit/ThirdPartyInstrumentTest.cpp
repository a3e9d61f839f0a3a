// SPDX-License-Identifier: GPL-3.0-or-later
//
// Our VST 2.4 interface must match the real binary interface: an instrument built elsewhere, with
// other headers, has to load, open its editor and make sound through the framework's VST format.

#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    // A polyphonic-enough synth with an editor, from Debian's dpf-plugins-vst package.
    const juce::File thirdPartyInstrument ("/usr/lib/vst/Nekobi-vst.so");

    // Plays the given number of 512-sample blocks and returns the highest absolute sample over all
    // blocks and output channels. The caller's MIDI goes into the first block only and the buffer
    // comes back empty, ready for new events.
    float renderPeak (juce::AudioPluginInstance& instance, juce::MidiBuffer& midi, int blocks)
    {
        // Input and output share one buffer in processBlock, so it needs as many channels as the
        // larger of the two counts.
        juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 512);
        float peak = 0.0f;

        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            // Without this, a note at sample 10 would start again in every block.
            midi.clear();

            for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
                peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
        }

        return peak;
    }
}

TEST (ThirdPartyInstrument, loadsOpensItsEditorAndSoundsWhenANoteIsPlayed)
{
    if (! thirdPartyInstrument.existsAsFile())
        GTEST_SKIP() << thirdPartyInstrument.getFullPathName() << " is missing: install Debian's dpf-plugins-vst";

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    // With VST as the only format, loading cannot succeed through another one.
    ASSERT_EQ (formats.getNumFormats(), 1);
    ASSERT_EQ (formats.getFormat (0)->getName(), "VST");

    juce::PluginDescription description;
    description.fileOrIdentifier = thirdPartyInstrument.getFullPathName();
    description.pluginFormatName = "VST";

    juce::String error;
    auto instance = formats.createPluginInstance (description, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_GE (instance->getTotalNumOutputChannels(), 1);

    // The 512 samples announced here and in prepareToPlay match the blocks that renderPeak sends.
    instance->setPlayConfigDetails (0, instance->getTotalNumOutputChannels(), 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    // Eight blocks are 4096 samples, about 85 ms at 48 kHz.
    EXPECT_LT (renderPeak (*instance, midi, 8), 1.0e-4f) << "silent before any note";

    // No note-off follows, so the note is held through all 16 blocks, about 171 ms.
    midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 110), 10);
    EXPECT_GT (renderPeak (*instance, midi, 16), 0.01f) << "a held note makes sound";

    ASSERT_TRUE (instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);

    // The instance must forget its active editor before the editor is deleted, and the editor must
    // go before the instance it refers to.
    instance->editorBeingDeleted (editor.get());
    editor.reset();
    instance->releaseResources();
}
