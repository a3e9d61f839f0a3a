// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingProcessor.h"

namespace TestSupport
{
    RecordingProcessor::RecordingProcessor (std::shared_ptr<ProcessorLog> logToUse)
        : juce::AudioPluginInstance (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          log (std::move (logToUse))
    {
    }

    RecordingProcessor::~RecordingProcessor()
    {
        // The lock belongs to the shared log. It is released at the end of this body, before the
        // member that keeps the log alive is destroyed.
        const juce::ScopedLock sl (log->lock);
        log->calls.push_back ("deleted");
        log->deleted = true;
    }

    void RecordingProcessor::record (const juce::String& call)
    {
        const juce::ScopedLock sl (log->lock);
        log->calls.push_back (call);

        if (log->deleted)
            ++log->callsAfterDeletion;
    }

    void RecordingProcessor::fillInPluginDescription (juce::PluginDescription& description) const
    {
        description.name = getName();
        description.pluginFormatName = "Test";
        description.isInstrument = true;
        description.numInputChannels = 0;
        description.numOutputChannels = 2;
    }

    void RecordingProcessor::prepareToPlay (double rate, int maximumBlockSize)
    {
        // The call and its values are stored under two separate locks, so a reader in between can
        // see the call with the previous rate and block size.
        record ("prepareToPlay");
        const juce::ScopedLock sl (log->lock);
        log->preparedRate = rate;
        log->preparedBlockSize = maximumBlockSize;
    }

    void RecordingProcessor::releaseResources()
    {
        record ("releaseResources");
    }

    void RecordingProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // The output is silence; samples already in the buffer would otherwise be heard.
        buffer.clear();

        const juce::ScopedLock sl (log->lock);

        if (log->deleted)
            ++log->callsAfterDeletion;

        // The block number is counted up only at the end, so an event in the third call is stored
        // with block 2, and its length is blockLengths[2].
        for (const auto metadata : midi)
            log->midi.push_back ({ metadata.getMessage(), metadata.samplePosition, log->blocks });

        // Blocks without a play head or a position add nothing here, so indices into positions
        // need not match block numbers.
        if (auto* head = getPlayHead())
            if (auto position = head->getPosition())
                log->positions.push_back (*position);

        log->blockLengths.push_back (buffer.getNumSamples());
        ++log->blocks;
    }
}
