// SPDX-License-Identifier: GPL-3.0-or-later
#include "StalledDeviceWatch.h"

StalledDeviceWatch::StalledDeviceWatch (juce::AudioDeviceManager& managerToWatch, juce::StringArray typeNames,
                                        std::function<void()> onStalledToCall)
    : manager (managerToWatch),
      watchedTypeNames (std::move (typeNames)),
      onStalled (std::move (onStalledToCall))
{
    manager.addAudioCallback (this);
    startTimer (checkIntervalMs);
}

StalledDeviceWatch::~StalledDeviceWatch()
{
    stopTimer();
    manager.removeAudioCallback (this);
}

//==============================================================================
void StalledDeviceWatch::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                           int numOutputs, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext&)
{
    // The manager mixes what every callback but its first writes: silence adds nothing.
    for (int channel = 0; channel < numOutputs; ++channel)
        if (outputs[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputs[channel], numSamples);

    framesPlayed.fetch_add (numSamples, std::memory_order_relaxed);
}

void StalledDeviceWatch::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    running = true;
    starts.fetch_add (1);
}

void StalledDeviceWatch::audioDeviceStopped()
{
    running = false;
    starts.fetch_add (1);
}

void StalledDeviceWatch::timerCallback()
{
    auto* device = manager.getCurrentAudioDevice();
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto frames = framesPlayed.load();
    const auto start = starts.load();

    // Started and not stopped: a device whose thread failed may read as not playing any more,
    // without stopping.
    const auto watched = device != nullptr && running.load()
                      && watchedTypeNames.contains (manager.getCurrentAudioDeviceType());

    // A new start (or stop) of the device, or a device not watched: the window begins again.
    if (! watched || start != startSeen)
    {
        startSeen = start;
        windowStartMs = nowMs;
        windowStartFrames = frames;
        reported = false;
        return;
    }

    const auto elapsedMs = nowMs - windowStartMs;

    if (elapsedMs < stallWindowMs)
        return;

    const auto expected = device->getCurrentSampleRate() * elapsedMs / 1000.0;
    const auto played = (double) (frames - windowStartFrames);
    windowStartMs = nowMs;
    windowStartFrames = frames;

    // A device that plays slowly on a loaded machine still plays: only none at all is a stall.
    if (expected <= 0.0 || (played > 0.0 && played <= expected * 4.0) || reported)
        return;

    reported = true;
    onStalled();
}
