// SPDX-License-Identifier: GPL-3.0-or-later
//
// The host's PipeWire device on the session's PipeWire: for each buffer size given, opens the
// default output, plays silence for a while and prints the latency the device really has (one
// block of ours plus what the stream reports beyond it: the graph's delay to the sink), the quantum the graph ran at, the device's
// own count of late cycles, and the callbacks that came more than a period late by the clock.
//
//   fenlow_pipewire_latency [--inputs] <seconds> <frames>...
//
// With --inputs the device also captures both channels of the default input.
#include "host/devices/pipewire/PipeWireAudioIODeviceType.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace
{
    // Data thread: counts blocks, and blocks that came more than a period after the one before
    // (the graph's quantum is the block size asked for, so one block is one cycle), without
    // locks or allocation.
    class LateBlockCounter final : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < numOutputs; ++c)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);

            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            const auto last = std::exchange (lastBlockNs, now);
            const auto previousPeriodNs = (int64_t) (1.0e9 * lastBlockFrames.load() / rate);

            if (last != 0 && now - last > 2 * previousPeriodNs)
                late.fetch_add (1);

            lastBlockFrames = numSamples;
            blocks.fetch_add (1);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice* device) override  { rate = device->getCurrentSampleRate(); }
        void audioDeviceStopped() override {}

        int64_t lastBlockNs = 0;
        std::atomic<int> lastBlockFrames { 0 }, late { 0 }, blocks { 0 };
        double rate = 48000.0;
    };
}

int main (int argc, char** argv)
{
    const auto withInputs = argc > 1 && std::strcmp (argv[1], "--inputs") == 0;
    const auto first = withInputs ? 2 : 1;

    if (argc < first + 2)
    {
        std::fprintf (stderr, "usage: %s [--inputs] <seconds> <frames>...\n", argv[0]);
        return 2;
    }

    const auto seconds = std::atoi (argv[first]);
    PipeWireAudioIODeviceType type;
    type.scanForDevices();

    if (type.getDeviceNames().isEmpty())
    {
        std::fprintf (stderr, "no PipeWire server with a session manager answers\n");
        return 1;
    }

    std::printf ("frames  rate   latency(frames)  latency(ms)  block  device-late  clock-late  blocks\n");

    for (int i = first + 1; i < argc; ++i)
    {
        const auto frames = std::atoi (argv[i]);
        const juce::String input (withInputs ? PipeWireAudioIODeviceType::defaultInputName : "");
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (PipeWireAudioIODeviceType::defaultOutputName, input));
        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        const auto error = device->open (juce::BigInteger (withInputs ? 3 : 0), outputs, 48000.0, frames);

        if (error.isNotEmpty())
        {
            std::fprintf (stderr, "%d frames: %s\n", frames, error.toRawUTF8());
            return 1;
        }

        LateBlockCounter counter;
        device->start (&counter);
        std::this_thread::sleep_for (std::chrono::seconds (seconds));

        // As the device dialog's latency line counts it.
        const auto latency = device->getCurrentBufferSizeSamples() + device->getOutputLatencyInSamples();
        const auto rate = device->getCurrentSampleRate();
        std::printf ("%6d  %5.0f  %15d  %11.2f  %5d  %11d  %10d  %6d\n", frames, rate, latency, 1000.0 * latency / rate,
                     counter.lastBlockFrames.load(), device->getXRunCount(), counter.late.load(), counter.blocks.load());
        std::fflush (stdout);
        device->stop();
        device->close();
    }

    return 0;
}
