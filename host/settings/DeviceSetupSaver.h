// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/status/HostNotices.h"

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

    A settings file the user made read-only (no write permission for its owner) is kept as it is:
    nothing is written to it, the framework's properties file included (which would otherwise
    replace it with a new file). A setup that cannot be written (a full disk, a folder that cannot
    be written) is lost for the next start; either is said once on standard error and shown in the
    window for as long as it holds.

    The manager, the settings and the notices must outlive this object. Message thread only.
*/
class DeviceSetupSaver final : private juce::ChangeListener
{
public:
    /** The state written is the manager's own, unless stateToSave gives it (the MIDI input
        watcher adds the inputs that are ticked but absent). */
    using StateSource = std::function<std::unique_ptr<juce::XmlElement>()>;

    DeviceSetupSaver (juce::AudioDeviceManager& manager, juce::PropertiesFile& settings, HostNotices& notices,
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
    void tellNotSaved (const juce::String& why);

    // The manager broadcasts when its setup changes or its device stops, also a device that
    // stops by itself on its own thread; the broadcast arrives here on the message thread.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::AudioDeviceManager& manager;
    juce::PropertiesFile& settings;
    HostNotices& notices;
    const StateSource stateSource;
    juce::String toldOnStandardError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSetupSaver)
};
