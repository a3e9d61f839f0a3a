// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDeviceStartup.h"

#include "HostAudioDeviceTypes.h"

namespace AudioDeviceStartup
{
    namespace
    {
        bool openAnotherDeviceType (juce::AudioDeviceManager& manager)
        {
            // Kept before the loop, since each attempt below changes the manager's current type.
            const auto firstChoice = manager.getCurrentAudioDeviceType();

            for (auto* type : manager.getAvailableDeviceTypes())
            {
                // The first choice has already had its try in initialise(), and a type that lists
                // only inputs could not play.
                if (type->getTypeName() == firstChoice || type->getDeviceNames (false).isEmpty())
                    continue;

                // Passing false keeps this from counting as the user's explicit choice.
                manager.setCurrentAudioDeviceType (type->getTypeName(), false);

                if (manager.getCurrentAudioDevice() != nullptr)
                    return true;
            }

            manager.setCurrentAudioDeviceType (firstChoice, false);
            return false;
        }
    }

    bool openSavedOrDefaultDevice (juce::AudioDeviceManager& manager, const juce::XmlElement* savedState)
    {
        // Must precede initialise(), which can only open a saved setup whose type is already
        // registered.
        HostAudioDeviceTypes::addTo (manager, savedState == nullptr);

        // The error text is not asked: with no device at all the framework may report none.
        manager.initialise (0, 2, savedState, true, {}, nullptr);

        if (manager.getCurrentAudioDevice() != nullptr)
            return true;

        // A saved setup that fails to open is not replaced by another type: the result is false
        // and the caller decides.
        return savedState == nullptr && openAnotherDeviceType (manager);
    }
}
