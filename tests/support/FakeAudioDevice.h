// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace TestSupport
{
    /** A device that is never opened: it only tells the player its rate, block size and
        channels, as a real device does when it starts. The test then calls the player's
        audio callback itself, block by block. */
    class FakeAudioDevice final : public juce::AudioIODevice
    {
    public:
        /** Two outputs unless told otherwise, as many as a device the dialog lists may have. */
        FakeAudioDevice (double rate, int blockSize, int numOutputs = 2);

        juce::StringArray getOutputChannelNames() override;
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { rate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
        int getDefaultBufferSize() override { return blockSize; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override { return true; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return true; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return rate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override;
        juce::BigInteger getActiveInputChannels() const override { return 0; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        int getXRunCount() const noexcept override { return xruns; }

        /** Under- and overruns the device says it has had (a real one counts them itself). */
        int xruns = 0;

        /** Runs one block through the callback, as the device's thread would. */
        void runBlock (juce::AudioIODeviceCallback& callback);

    private:
        double rate;
        int blockSize;
        int numOutputs;
        juce::AudioBuffer<float> output;
    };
}
