// SPDX-License-Identifier: GPL-3.0-or-later
#include "AbandonedAudioDevices.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace AbandonedAudioDevices
{
    namespace
    {
        struct Kept
        {
            std::unique_ptr<juce::AudioIODevice> device;
            std::shared_ptr<juce::AudioIODeviceCallback> callback;
        };

        std::mutex keptLock;
        std::atomic<int> numKept { 0 };

        // Made once and never destroyed: a static container would delete the devices at exit,
        // and with them wait for their threads.
        std::vector<Kept>& kept()
        {
            static auto* devices = new std::vector<Kept>();
            return *devices;
        }
    }

    void keep (std::unique_ptr<juce::AudioIODevice> device, std::shared_ptr<juce::AudioIODeviceCallback> callback)
    {
        const std::lock_guard<std::mutex> sl (keptLock);
        kept().push_back ({ std::move (device), std::move (callback) });
        numKept.fetch_add (1);
    }

    int count() noexcept
    {
        return numKept.load();
    }
}
