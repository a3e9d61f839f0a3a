// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>

//==============================================================================
/**
    Writes the device manager's setup to the host settings file under "audioSetup": as soon as it
    changes, so that an instrument that takes the host down during play does not take the player's
    choice with it, and once more at quit.

    While the host runs, a device that died under it or a setup nobody chose leaves the stored
    choice alone. At quit the manager's state is written whatever it is; with nothing chosen the
    key holds an empty value, which reads back as no saved setup.

    Both must outlive this object. Message thread only.
*/
class DeviceSetupSaver final : private juce::ChangeListener
{
public:
    /** The state written is the manager's own, unless stateToSave gives it (the MIDI input
        watcher adds the inputs that are ticked but absent). */
    using StateSource = std::function<std::unique_ptr<juce::XmlElement>()>;

    DeviceSetupSaver (juce::AudioDeviceManager& manager, juce::PropertiesFile& settings,
                      StateSource stateToSave = {});
    ~DeviceSetupSaver() override;

    /** Writes the setup as the host quits. */
    void saveAtQuit();

private:
    enum class Moment
    {
        onChange,
        atQuit
    };

    void save (Moment moment);

    // The manager broadcasts when its setup changes or its device stops, also a device that
    // stops by itself on its own thread; the broadcast arrives here on the message thread.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::AudioDeviceManager& manager;
    juce::PropertiesFile& settings;
    const StateSource stateSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSetupSaver)
};
