// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <thread>

namespace TestSupport
{
    /** A device whose thread plays in real time until it is told to get stuck (or to end), and then waits in
        its "driver" for good (a read that never returns), whatever it is asked; as the framework's
        ALSA device's thread does inside a sound server's plug-in whose stream was never linked.
        And it closes as that device does: it asks its thread to end, waits a while, and then
        cancels it ("!! killing thread by force !!"), which takes the process down.

        Named "ALSA", as the framework's type, so that the host watches it for stalls. The thread
        is a std::thread with nothing of the framework's on it, so that a device left behind
        leaves no object the framework counts as leaked. */
    class StuckThreadAudioDevice final : public juce::AudioIODevice
    {
    public:
        explicit StuckThreadAudioDevice (const juce::String& name = "ALSA");
        ~StuckThreadAudioDevice() override;

        static constexpr const char* deviceName = "default";
        static constexpr int blockSize = 256;

        /** From now on the thread waits in its driver for good. Any thread. */
        void getStuck() noexcept                    { stuck = true; }

        /** From now on the thread ends by itself, as the framework's ALSA thread does when its
            writes fail for good (a PulseAudio that went away). Any thread. */
        void endByItself() noexcept                 { endSoon = true; }

        /** Whether the thread ended (by itself, or closed while it still turned). Any thread. */
        bool threadEnded() const noexcept           { return ended.load(); }

        juce::StringArray getOutputChannelNames() override      { return { "out_1", "out_2" }; }
        juce::StringArray getInputChannelNames() override       { return {}; }
        juce::Array<double> getAvailableSampleRates() override  { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override     { return { blockSize }; }
        int getDefaultBufferSize() override                     { return blockSize; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override;
        void close() override;
        bool isOpen() override                                  { return thread.joinable(); }
        void start (juce::AudioIODeviceCallback* callback) override;
        void stop() override;
        bool isPlaying() override                               { return callback.load() != nullptr; }
        juce::String getLastError() override                    { return {}; }
        int getCurrentBufferSizeSamples() override              { return blockSize; }
        double getCurrentSampleRate() override                  { return 48000.0; }
        int getCurrentBitDepth() override                       { return 32; }
        juce::BigInteger getActiveOutputChannels() const override   { return 3; }
        juce::BigInteger getActiveInputChannels() const override    { return {}; }
        int getOutputLatencyInSamples() override                { return 0; }
        int getInputLatencyInSamples() override                 { return 0; }

    private:
        void run();

        std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
        std::atomic<bool> stuck { false }, endSoon { false }, quit { false }, ended { false };
        int driverPipe[2] { -1, -1 };
        std::thread thread;
    };

    /** The type of that one device, "ALSA" unless named otherwise; made devices are given to
        `made`, when set, as they are made. Message thread. */
    class StuckThreadAudioDeviceType final : public juce::AudioIODeviceType
    {
    public:
        explicit StuckThreadAudioDeviceType (std::atomic<StuckThreadAudioDevice*>* made = nullptr,
                                             const juce::String& name = "ALSA")
            : juce::AudioIODeviceType (name), lastMade (made) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool input) const override
        {
            return input ? juce::StringArray() : juce::StringArray (StuckThreadAudioDevice::deviceName);
        }
        int getDefaultDeviceIndex (bool) const override                { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* d, bool input) const override { return d != nullptr && ! input ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override              { return true; }
        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override;

    private:
        std::atomic<StuckThreadAudioDevice*>* lastMade;
    };
}
