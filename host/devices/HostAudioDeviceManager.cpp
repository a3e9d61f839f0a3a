// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostAudioDeviceManager.h"

#include "GuardedAudioDeviceType.h"

// Lets the framework fill the list, then swaps each type with a guarded name for a wrapper that
// owns it.
void HostAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);

    for (int i = 0; i < types.size(); ++i)
    {
        if (guardedTypeNames().contains (types.getUnchecked (i)->getTypeName()))
        {
            // Removed without deletion and reinserted at i, so order and loop index hold.
            std::unique_ptr<juce::AudioIODeviceType> type (types.removeAndReturn (i));
            types.insert (i, new GuardedAudioDeviceType (std::move (type)));
        }
    }
}
