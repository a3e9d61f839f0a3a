// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeadAudioDevice.h"

namespace DeadAudioDevice
{
    bool isDead (juce::AudioIODevice* device)
    {
        // Null counts as not dead, so a manager without a device makes closeIfCurrent return false
        // and change nothing; only a device object that reports itself closed qualifies.
        return device != nullptr && ! device->isOpen();
    }

    bool isCurrent (juce::AudioDeviceManager& manager)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        return isDead (manager.getCurrentAudioDevice());
    }

    bool closeIfCurrent (juce::AudioDeviceManager& manager)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (! isCurrent (manager))
            return false;

        manager.closeAudioDevice();
        return true;
    }
}
