// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

class PipeWireClient;
struct pw_stream;

//==============================================================================
/**
    One output stream into the PipeWire graph (see PipeWireAudioIODeviceType) and, where an
    input is chosen, one capture stream beside it, both on the same connection.

    open() and close() run on the message thread (or wherever the device manager runs); the
    callback is called on PipeWire's real-time data thread, in blocks no larger than the chosen
    buffer size. Nothing on that thread allocates, locks or logs: the callback is handed over
    through an atomic pointer, and stop() waits until a block in progress has ended.

    Both streams process on the connection's one data thread, in the same graph cycle, at the
    same rate and quantum. The capture stream leaves what it took in a lock-free FIFO; the output
    stream's process takes one cycle's worth from it for the callback's inputs. Where the capture
    ran earlier in the cycle (it listens to a source), the callback hears this cycle's input;
    where it runs later (it listens to what the graph plays, a sink's monitor) the callback hears
    the last cycle's. The FIFO is kept at no more than one cycle behind, so input that comes from
    another clock never piles up.

    When the server goes away the device reports itself stopped (the callback hears
    audioDeviceStopped, and the device manager with it) and reads as closed from then on, so
    that the host's reconnector can wait for the server and open it again.
*/
class PipeWireAudioIODevice final : public juce::AudioIODevice
{
public:
    /** The node names name the sink to play into and the source (or sink's monitor) to capture;
        empty follows the desktop's default. Without an input name the device has no inputs;
        without an output name it has no outputs, and cannot be opened. */
    struct Endpoints
    {
        juce::String outputName, outputNodeName;
        juce::String inputName, inputNodeName;
        bool inputIsSinkMonitor = false;
    };

    PipeWireAudioIODevice (const Endpoints& endpoints, int graphRate);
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
    juce::BigInteger getActiveInputChannels() const override    { return activeInputs; }

    /** As the framework's types count it, the latency beyond the callback's own block: what the
        stream reports of the graph's delay to the sink (the sink's device included), plus the
        rest of a cycle when the graph runs a larger quantum than the buffer. */
    int getOutputLatencyInSamples() override;

    /** The same for the capture stream: the graph's delay from the source. */
    int getInputLatencyInSamples() override;

    /** The names the device type lists this device under ("" where it has no such side). */
    const juce::String& getOutputName() const noexcept  { return endpoints.outputName; }
    const juce::String& getInputName() const noexcept   { return endpoints.inputName; }

    /** Cycles in which the graph asked for data the stream had not got ready (late blocks). */
    int getXRunCount() const noexcept override          { return xruns.load(); }

private:
    struct StreamListener;

    void process();                  // data thread
    void processCapture();           // data thread
    void takeInput (int frames);     // data thread
    void streamStateChanged (int state, const char* error);  // loop thread
    void captureStateChanged (int state);                    // loop thread
    void serverLost();               // loop thread
    pw_stream* makeStream (bool capture);
    int streamLatency (pw_stream* which);
    juce::AudioIODeviceCallback* takeCallbackBack();

    static constexpr int numStreamChannels = 2;
    static constexpr int fifoFrames = 16384;  // more than the largest quantum PipeWire runs

    const Endpoints endpoints;
    const int graphRate;

    double sampleRate = 0.0;
    int bufferSize = defaultBufferSize;
    juce::BigInteger activeOutputs, activeInputs;
    juce::String lastError;

    // Written before the streams connect, read on the data thread only after.
    juce::AudioBuffer<float> renderBuffer;
    juce::AudioBuffer<float> inputBuffer;         // the callback's inputs, one block
    juce::AudioBuffer<float> capturedFrames;      // the FIFO's storage, one channel per stream channel
    juce::AbstractFifo captured { fifoFrames };
    juce::HeapBlock<int> outputChannelOfBuffer;  // stream channel of each callback channel
    juce::HeapBlock<int> inputChannelOfBuffer;
    int numActiveOutputs = 0;
    int numActiveInputs = 0;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<bool> rendering { false };
    std::atomic<bool> opened { false };
    std::atomic<int> xruns { 0 };
    std::atomic<int> cycleFrames { 0 };      // the graph's last quantum, as the data thread saw it
    std::atomic<int> streamState { 0 };
    std::atomic<int> captureState { 0 };

    std::unique_ptr<PipeWireClient> client;
    std::unique_ptr<StreamListener> streamListener, captureListener;
    pw_stream* stream = nullptr;
    pw_stream* capture = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PipeWireAudioIODevice)
};
