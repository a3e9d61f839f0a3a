// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace TestSupport
{
    /** What a RecordingProcessor saw. It outlives the processor, so a test can tell whether
        anything touched the processor after it was deleted. */
    struct ProcessorLog
    {
        struct Event
        {
            juce::MidiMessage message;
            int samplePosition;
            int block;
        };

        juce::CriticalSection lock;
        std::vector<Event> midi;
        std::vector<juce::String> calls;
        std::vector<juce::AudioPlayHead::PositionInfo> positions;
        int blocks = 0;
        std::vector<int> blockLengths;      // the samples of each processBlock call
        double preparedRate = 0.0;
        int preparedBlockSize = 0;
        bool deleted = false;
        int callsAfterDeletion = 0;

        std::vector<Event> midiEvents()
        {
            const juce::ScopedLock sl (lock);
            return midi;
        }
    };

    /** A plug-in-like processor with two outputs that records every call and every MIDI event
        it is given, with the block it came in. */
    class RecordingProcessor final : public juce::AudioPluginInstance
    {
    public:
        explicit RecordingProcessor (std::shared_ptr<ProcessorLog> logToUse);
        ~RecordingProcessor() override;

        void fillInPluginDescription (juce::PluginDescription& description) const override;
        const juce::String getName() const override { return "Recording"; }
        void prepareToPlay (double sampleRate, int blockSize) override;
        void releaseResources() override;
        using juce::AudioPluginInstance::processBlock;
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        void record (const juce::String& call);

        std::shared_ptr<ProcessorLog> log;
    };
}
