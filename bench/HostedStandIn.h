// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/player/TavimorPluginProcessorPlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The stand-in instrument as the host plays it: opened through the framework's VST format,
    attached to the host's player, and played by calling the player's device callback after a
    device with the given rate and block size has started.

    Message thread (the benchmark's main thread) for all of it; the benchmark then plays the
    device thread's part on the same thread.
*/
class HostedStandIn final
{
public:
    /** A stampClock, when given, replaces the player's before the device starts (see
        TavimorPluginProcessorPlayer::stampClock). */
    HostedStandIn (const juce::File& plugin, double sampleRate, int blockSize,
                   double (*stampClock)() noexcept = nullptr);
    ~HostedStandIn();

    bool isLoaded() const noexcept { return instance != nullptr; }
    const juce::String& error() const noexcept { return loadError; }

    /** One block through the player's device callback, as the device's thread calls it. */
    void processBlock() noexcept
    {
        player.audioDeviceIOCallbackWithContext (nullptr, 0, output.getArrayOfWritePointers(), 2, blockSize, {});
    }

    float lastPeak() const noexcept { return output.getMagnitude (0, 0, blockSize); }

    /** The last block's samples on the given output channel (0 or 1). */
    const float* lastBlock (int channel) const noexcept { return output.getReadPointer (channel); }

    TavimorPluginProcessorPlayer player;

private:
    const int blockSize;
    std::unique_ptr<juce::AudioIODevice> device;
    juce::AudioBuffer<float> output;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String loadError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedStandIn)
};
