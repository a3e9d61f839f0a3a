// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceSetupSaver.h"

#include "HostSettings.h"
#include "host/devices/DeadAudioDevice.h"

DeviceSetupSaver::DeviceSetupSaver (juce::AudioDeviceManager& managerToWatch, juce::PropertiesFile& settingsToWrite,
                                    StateSource stateToSave)
    : manager (managerToWatch),
      settings (settingsToWrite),
      stateSource (std::move (stateToSave))
{
    manager.addChangeListener (this);
}

DeviceSetupSaver::~DeviceSetupSaver()
{
    manager.removeChangeListener (this);
}

void DeviceSetupSaver::saveAtQuit()
{
    save (Moment::atQuit);
}

void DeviceSetupSaver::changeListenerCallback (juce::ChangeBroadcaster*)
{
    save (Moment::onChange);
}

void DeviceSetupSaver::save (Moment moment)
{
    const auto state = stateSource != nullptr ? stateSource() : manager.createStateXml();

    // A dead device is the reconnector's to reopen, with the setup that is stored already.
    if (moment == Moment::onChange && (state == nullptr || DeadAudioDevice::isCurrent (manager)))
        return;

    // Results are ignored: a file that cannot be written leaves the next start with what is there.
    settings.setValue (HostSettings::audioSetupKey, state.get());
    settings.saveIfNeeded();
}
