// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/devices/AudioDeviceReconnector.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace TestSupport
{
    /** A real device manager whose only kind of device is Type, made on a Source the test drives
        (a server that stops, a card whose thread stalls). */
    template <typename Type, typename Source>
    class ManagerOf final : public juce::AudioDeviceManager
    {
    public:
        explicit ManagerOf (Source& s) : source (s) {}

        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
        {
            types.add (new Type (source));
        }

    private:
        Source& source;
    };

    /** Counts what the player would hear of the device: its starts and its stops; and keeps the
        progress the player keeps, as the player does (a player would make a device thread
        real-time, which a thread that spins must not be in a test). Each block takes as long as
        an instrument that needs blockCostMs computes for. */
    struct StartsAndStops final : public juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            const DeviceProgress::Block block (progress, numSamples);
            const auto end = juce::Time::getMillisecondCounterHiRes() + blockCostMs.load();

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
            }
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; progress.deviceStarted(); }
        void audioDeviceStopped() override                           { ++stops;  progress.deviceStopped(); }

        std::atomic<int> starts { 0 }, stops { 0 };
        std::atomic<double> blockCostMs { 0.0 };
        DeviceProgress progress;
    };

    /** The manager, opened on the source's device by the framework's defaults, a callback that
        counts starts and stops, and a reconnector watching them. Message thread. */
    template <typename Type, typename Source>
    struct ReconnectorRig
    {
        ReconnectorRig()
        {
            manager.addAudioCallback (&callback);
            manager.initialise (0, 2, nullptr, true);
        }

        ~ReconnectorRig()
        {
            manager.removeAudioCallback (&callback);
        }

        juce::String currentDevice()
        {
            auto* device = manager.getCurrentAudioDevice();
            return device == nullptr ? "none" : device->getName() + (device->isOpen() ? "" : " (dead)");
        }

        Source source;
        ManagerOf<Type, Source> manager { source };
        StartsAndStops callback;
        int waitingChanges = 0;
        AudioDeviceReconnector reconnector { manager, callback.progress, [this] { ++waitingChanges; } };
    };
}
