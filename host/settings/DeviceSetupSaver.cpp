// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceSetupSaver.h"

#include "HostSettings.h"
#include "host/devices/DeadAudioDevice.h"

#include <iostream>

#include <sys/stat.h>

namespace
{
    // Read-only as the user sees it, whoever runs the host: its owner may not write it. (Asking
    // whether this process may write it answers yes for root, which may write anything.)
    bool isMadeReadOnly (const juce::File& file)
    {
        struct stat info {};
        return file.existsAsFile() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
            && (info.st_mode & S_IWUSR) == 0;
    }
}

DeviceSetupSaver::DeviceSetupSaver (juce::AudioDeviceManager& managerToWatch, juce::PropertiesFile& settingsToWrite,
                                    HostNotices& noticesToTell, StateSource stateToSave)
    : manager (managerToWatch),
      settings (settingsToWrite),
      notices (noticesToTell),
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

    const auto file = settings.getFile();

    if (isMadeReadOnly (file))
        return tellNotSaved ("The settings file " + file.getFullPathName()
                             + " is read-only, so changes to the audio setup are not kept.");

    if (state != nullptr)
        HostSettings::removeCharactersXmlForbids (*state);

    settings.setValue (HostSettings::audioSetupKey, state.get());

    if (! settings.saveIfNeeded())
    {
        // Tried once: the framework would try again as the file goes, and assert when it fails.
        settings.setNeedsToBeSaved (false);
        return tellNotSaved ("The audio setup could not be saved"
                             + (file == juce::File() ? juce::String() : " to " + file.getFullPathName())
                             + ", so the next start will not have it.");
    }

    notices.hide (HostNotices::Kind::setupNotSaved);
}

void DeviceSetupSaver::tellNotSaved (const juce::String& why)
{
    notices.show (HostNotices::Kind::setupNotSaved, why);

    if (std::exchange (toldOnStandardError, why) != why)
        std::cerr << "FenlowHost: " << why << std::endl;
}
