// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/player/TavimorPluginProcessorPlayer.h"
#include "support/FakeAudioDevice.h"
#include "support/MessageLoop.h"
#include "support/Probe.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdlib>

namespace Realtime
{
    inline juce::File builtPlugin (const juce::String& name)
    {
        return juce::File (FENLOW_PLUGIN_DIR).getChildFile (name);
    }

    /** The stand-in instrument (or one of its variants, by file name), opened through the
        framework's VST format with its probe in a fresh file, played by the host's player as the
        host attaches it. The device is driven by hand: rate, announced block size and outputs
        (two unless told) come from a fake device, and each block is played by calling the
        player's device callback, optionally with the device's time for the block.

        Message thread (the test's main thread) for everything but playBlock(). */
    class StandInSession
    {
    public:
        StandInSession (double sampleRate, int announcedBlockSize, const juce::String& pluginFileName = "FenlowStandIn.so",
                        int deviceOutputs = 2)
            : rate (sampleRate), device (sampleRate, announcedBlockSize, deviceOutputs), output (deviceOutputs, 8192)
        {
            probeFile = juce::File::createTempFile (".probe");
            setenv ("FENLOW_STANDIN_PROBE", probeFile.getFullPathName().toRawUTF8(), 1);

            juce::AudioPluginFormatManager formats;
            formats.addDefaultFormats();

            juce::PluginDescription description;
            description.pluginFormatName = "VST";
            description.fileOrIdentifier = builtPlugin (pluginFileName).getFullPathName();

            plugin = formats.createPluginInstance (description, sampleRate, announcedBlockSize, loadError);

            if (plugin == nullptr)
                return;

            player.stampClock = &StandInSession::playerClock;
            player.audioDeviceAboutToStart (&device);
            player.setProcessor (plugin.get());
            player.keyboardState.addListener (player.getOnScreenNoteListener());
        }

        ~StandInSession()
        {
            if (plugin != nullptr)
            {
                player.keyboardState.removeListener (player.getOnScreenNoteListener());
                player.setProcessor (nullptr);
                player.audioDeviceStopped();
                plugin.reset();
            }

            unsetenv ("FENLOW_STANDIN_PROBE");
            probeFile.deleteFile();
        }

        bool isLoaded() const noexcept             { return plugin != nullptr; }
        const juce::String& error() const noexcept { return loadError; }
        TestSupport::Probe probe() const           { return TestSupport::Probe (probeFile); }

        /** One block of the given length, as the device's thread plays it. With a device time
            (seconds on the clock that stamps MIDI input) the context carries it. */
        void playBlock (int numSamples, double deviceTimeSeconds = -1.0)
        {
            const auto hostTimeNs = (uint64_t) (deviceTimeSeconds * 1.0e9);
            juce::AudioIODeviceCallbackContext context;

            if (deviceTimeSeconds >= 0.0)
                context.hostTimeNs = &hostTimeNs;

            // A device hands over buffers holding anything; what the player leaves unwritten shows.
            for (int channel = 0; channel < output.getNumChannels(); ++channel)
                juce::FloatVectorOperations::fill (output.getWritePointer (channel), unwrittenSample, numSamples);

            player.audioDeviceIOCallbackWithContext (nullptr, 0, output.getArrayOfWritePointers(), output.getNumChannels(),
                                                     numSamples, context);
        }

        /** A message that reaches the player at `arrival` (seconds on now()'s clock), with the
            stamp the framework's ALSA input would give it: whole milliseconds of its 32-bit
            counter (the player must not use it). */
        void fromDevice (juce::MidiMessage message, double arrival)
        {
            message.setTimeStamp (juce::Time::getMillisecondCounter() * 0.001);
            arrivalOverride = arrival;
            player.handleIncomingMidiMessage (nullptr, message);
            arrivalOverride = -1.0;
        }

        /** Waits until the probe shows the given number of lines starting with `start`. */
        bool waitForProbeLines (const juce::String& start, int count) const
        {
            return TestSupport::runLoopUntil ([&] { return probe().linesStartingWith (start).size() >= count; });
        }

        static double now() noexcept { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

        /** The player's clock: now(), but for the moment a message arrives through fromDevice(),
            which the test chooses. Read on the test's thread only. */
        static double playerClock() noexcept { return arrivalOverride >= 0.0 ? arrivalOverride : now(); }
        static inline double arrivalOverride = -1.0;

        /** Returns once the clock has reached `time`, as a device's next period does. */
        static void waitUntil (double time)
        {
            while (now() < time)
                juce::Thread::yield();
        }

        const juce::AudioBuffer<float>& lastOutput() const noexcept { return output; }

        static constexpr float unwrittenSample = 10.0f;

        const double rate;
        TavimorPluginProcessorPlayer player;

    private:
        TestSupport::FakeAudioDevice device;
        juce::AudioBuffer<float> output;
        juce::File probeFile;
        juce::String loadError;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };
}
