// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

//==============================================================================
/**
    A device of another type (the framework's ALSA device), closed only when its thread has come
    back. The framework's ALSA device closes by waiting for its thread and, after six seconds,
    cancelling it: with the thread stuck in a sound server's plug-in that never returns (a
    PipeWire desktop whose session manager has gone), the cancellation unwinds through a frame
    that cannot unwind and the process aborts.

    So the wrapped device is started once, on a relay of this object's own, and runs until it is
    closed: stopping this device only detaches the host's callback from the relay, which then
    plays silence, and the relay notes the time of every block the wrapped device's thread asks
    for, and which thread that is. close() closes the wrapped device when its thread asked for a
    block within the last threadGoneAfterMs (waiting up to that long for one), or has ended (the
    framework's ALSA thread ends when its writes fail for good, as under a PulseAudio that went
    away); otherwise the thread is in the driver for good, and the device, its thread and the
    relay are left behind (AbandonedAudioDevices), never closed. A thread that never asked for a
    block is judged by the time since the start alone. A stop that the wrapped device makes itself (a server that went away) reaches
    the host's callback as from any device.

    Everything but the relay runs on the message thread, where the device manager runs (close()
    is asserted there in Debug builds); the relay runs on the wrapped device's thread, and hears
    a stop that the wrapped device makes itself on whichever thread it makes it.
*/
class GuardedAudioIODevice final : public juce::AudioIODevice
{
public:
    /** Longer than the framework's ALSA thread ever waits in the driver while it still turns
        (its poll gives up after 2 s). */
    static constexpr int defaultThreadGoneAfterMs = 2500;

    GuardedAudioIODevice (std::unique_ptr<juce::AudioIODevice> deviceToWrap, int threadGoneAfterMs);
    ~GuardedAudioIODevice() override;

    /** The wrapped device, for its type; null once it was left behind. */
    juce::AudioIODevice* getWrappedDevice() const noexcept  { return wrapped.get(); }

    /** Whether close() left the wrapped device behind rather than closing it. */
    bool wasAbandoned() const noexcept                       { return abandoned; }

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

    bool hasControlPanel() const override;
    bool showControlPanel() override;

private:
    class Relay;

    bool threadCameBack();

    const int threadGoneAfterMs;
    std::unique_ptr<juce::AudioIODevice> wrapped;
    std::shared_ptr<Relay> relay;
    bool wrappedStarted = false;
    bool abandoned = false;
    juce::String abandonedError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuardedAudioIODevice)
};
