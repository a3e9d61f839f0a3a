// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

class PipeWireClient;
struct pw_stream;

//==============================================================================
/**
    One output stream into the PipeWire graph (see PipeWireAudioIODeviceType).

    open() and close() run on the message thread (or wherever the device manager runs); the
    callback is called on PipeWire's real-time data thread, in blocks no larger than the chosen
    buffer size. Nothing on that thread allocates, locks or logs: the callback is handed over
    through an atomic pointer, and stop() waits until a block in progress has ended.

    When the server goes away the device reports itself stopped (the callback hears
    audioDeviceStopped, and the device manager with it) and reads as closed from then on, so
    that the host's reconnector can wait for the server and open it again.
*/
class PipeWireAudioIODevice final : public juce::AudioIODevice
{
public:
    /** targetNodeName names the sink to play into; empty follows the desktop's default sink. */
    PipeWireAudioIODevice (const juce::String& deviceName, const juce::String& targetNodeName, int graphRate);
    ~PipeWireAudioIODevice() override;

    static constexpr int defaultBufferSize = 256;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override                 { return defaultBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override                              { return opened.load(); }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override                           { return callback.load() != nullptr; }
    juce::String getLastError() override                { return lastError; }

    int getCurrentBufferSizeSamples() override          { return bufferSize; }
    double getCurrentSampleRate() override              { return sampleRate; }
    int getCurrentBitDepth() override                   { return 32; }
    juce::BigInteger getActiveOutputChannels() const override   { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override    { return {}; }

    /** What the stream reports: the graph's delay to the sink plus one block of ours. */
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override             { return 0; }

    /** Cycles in which the graph asked for data the stream had not got ready (late blocks). */
    int getXRunCount() const noexcept override          { return xruns.load(); }

private:
    struct StreamListener;

    void process();                  // data thread
    void streamStateChanged (int state, const char* error);  // loop thread
    void serverLost();               // loop thread
    juce::AudioIODeviceCallback* takeCallbackBack();

    static constexpr int numStreamChannels = 2;

    const juce::String targetNodeName;
    const int graphRate;

    double sampleRate = 0.0;
    int bufferSize = defaultBufferSize;
    juce::BigInteger activeOutputs;
    juce::String lastError;

    // Written before the stream connects, read on the data thread only after.
    juce::AudioBuffer<float> renderBuffer;
    juce::HeapBlock<int> outputChannelOfBuffer;  // stream channel of each callback channel
    int numActiveOutputs = 0;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<bool> rendering { false };
    std::atomic<bool> opened { false };
    std::atomic<int> xruns { 0 };
    std::atomic<int> streamState { 0 };

    std::unique_ptr<PipeWireClient> client;
    std::unique_ptr<StreamListener> streamListener;
    pw_stream* stream = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireAudioIODevice)
};
