// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDeviceStartup.h"

#include "HostAudioDeviceTypes.h"

namespace AudioDeviceStartup
{
    namespace
    {
        bool openAnotherDeviceType (juce::AudioDeviceManager& manager)
        {
            const auto firstChoice = manager.getCurrentAudioDeviceType();

            if (openDefaultOfAnotherType (manager, firstChoice))
                return true;

            manager.setCurrentAudioDeviceType (firstChoice, false);
            return false;
        }
    }

    bool openDefaultOfAnotherType (juce::AudioDeviceManager& manager, const juce::String& typeToSkip)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        for (auto* type : manager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() == typeToSkip || type->getDeviceNames (false).isEmpty())
                continue;

            manager.setCurrentAudioDeviceType (type->getTypeName(), false);

            if (manager.getCurrentAudioDevice() != nullptr)
                return true;
        }

        return false;
    }

    void preferDesktopFormat (juce::AudioDeviceManager& manager)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        auto* device = manager.getCurrentAudioDevice();

        if (device == nullptr || manager.getCurrentAudioDeviceType() != "ALSA")
            return;

        auto setup = manager.getAudioDeviceSetup();
        const auto rates = device->getAvailableSampleRates();

        if (rates.contains (desktopSampleRate))
            setup.sampleRate = desktopSampleRate;

        // The largest size listed up to the goal, else the smallest listed.
        auto sizes = device->getAvailableBufferSizes();
        sizes.sort();
        auto chosen = 0;

        for (auto size : sizes)
            if (size <= largestDefaultBufferSize || chosen == 0)
                chosen = size;

        if (chosen > 0)
            setup.bufferSize = chosen;

        if (setup.sampleRate == device->getCurrentSampleRate() && setup.bufferSize == device->getCurrentBufferSizeSamples())
            return;

        // Not the user's choice: the setup stays the framework's default, stored as nothing, and
        // the next start chooses again. A format the device then refuses leaves it as it was.
        const auto before = manager.getAudioDeviceSetup();

        if (manager.setAudioDeviceSetup (setup, false).isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
            manager.setAudioDeviceSetup (before, false);
    }

    bool openSavedOrDefaultDevice (juce::AudioDeviceManager& manager, const juce::XmlElement* savedState)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        HostAudioDeviceTypes::addTo (manager, savedState == nullptr);

        // The error text is not asked: with no device at all the framework may report none.
        manager.initialise (0, 2, savedState, true, {}, nullptr);

        if (manager.getCurrentAudioDevice() != nullptr)
        {
            if (savedState == nullptr)
                preferDesktopFormat (manager);

            return true;
        }

        return savedState == nullptr && openAnotherDeviceType (manager);
    }
}
