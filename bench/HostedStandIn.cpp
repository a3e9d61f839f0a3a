// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostedStandIn.h"

// A device that is never opened: it only tells the player its rate, block size and two outputs,
// as a real device does when it starts.
class HostedStandIn::Device final : public juce::AudioIODevice
{
public:
    Device (double r, int b) : juce::AudioIODevice ("Bench", "Bench"), rate (r), blockSize (b) {}

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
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
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    double rate;
    int blockSize;
};

HostedStandIn::HostedStandIn (const juce::File& plugin, double sampleRate, int size)
    : blockSize (size), device (std::make_unique<Device> (sampleRate, size)), output (2, size)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    juce::PluginDescription description;
    description.pluginFormatName = "VST";
    description.fileOrIdentifier = plugin.getFullPathName();

    instance = formats.createPluginInstance (description, sampleRate, blockSize, loadError);

    if (instance == nullptr)
        return;

    player.audioDeviceAboutToStart (device.get());
    player.setProcessor (instance.get());
    player.keyboardState.addListener (player.getOnScreenNoteListener());
    instance->setPlayHead (&player);
}

HostedStandIn::~HostedStandIn()
{
    if (instance != nullptr)
    {
        player.keyboardState.removeListener (player.getOnScreenNoteListener());
        player.setProcessor (nullptr);
        player.audioDeviceStopped();
    }
}
