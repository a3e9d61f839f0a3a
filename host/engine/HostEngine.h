// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PlayerAttachment.h"
#include "host/devices/AudioDeviceReconnector.h"
#include "host/devices/InstrumentOverloadWatch.h"
#include "host/instrument/HostConstants.h"
#include "host/instrument/InstrumentLoadGate.h"
#include "host/midi/MidiInputWatcher.h"
#include "host/player/TavimorPluginProcessorPlayer.h"
#include "host/settings/DeviceSetupSaver.h"
#include "host/status/HostNotices.h"
#include "host/status/PlayerNotices.h"

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    Everything that makes sound, apart from the window that shows it: the audio device manager,
    the plug-in format manager, the processor player, the hosted instrument and its editor, the
    host settings file, the MIDI input watcher, the saver of the device setup, the reconnector of
    a lost device, the watches that tell of an overloaded instrument and of what the player
    counts, and the gate that lets the instrument in after its trial run; and the notices that
    these give the musician.

    Made by the main window before its content, which reaches it through the accessors below, and
    deleted after that content (the window clears its content first). Construction opens the
    device from the saved setup, or the default one; whether that worked is asked afterwards, so
    that the window may ask the user for a device. The destructor stores the device setup and
    tears down in a fixed order: devices off, the player let go of the instrument, the editor, the
    instrument, then the settings file, the player and the format manager.

    The instrument's editor is a component, but belongs here with the instrument, which it must
    never outlive; the window's content only lays it out.

    Message thread only (asserted); the device's and the MIDI inputs' threads call the player.
*/
class HostEngine final
{
public:
    /** Starts the instrument's trial run, which gets `instrumentCheckTimeoutMs` before it counts
        as hung, and opens the audio device. Needs no X display, nor does anything here but the
        instrument's editor. */
    explicit HostEngine (int instrumentCheckTimeoutMs = HostConstants::instrumentCheckTimeoutMs);
    ~HostEngine();

    //==============================================================================
    juce::AudioDeviceManager& getDeviceManager() noexcept          { return *deviceManager; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept    { return formatManager; }
    TavimorPluginProcessorPlayer& getPlayer() noexcept             { return player; }
    juce::PropertiesFile& getSettingsFile() noexcept               { return *settingsFile; }
    HostNotices& getNotices() noexcept                             { return notices; }
    AudioDeviceReconnector& getReconnector() noexcept              { return *reconnector; }
    InstrumentLoadGate& getLoadGate() noexcept                     { return instrumentGate; }

    /** The hosted instrument and its editor; null before loading, and after a load that failed,
        was refused or had no editor. */
    juce::AudioPluginInstance* getInstrument() const noexcept      { return pluginInstance.get(); }
    juce::AudioProcessorEditor* getEditor() const noexcept         { return pluginEditor.get(); }

    /** False when no device could be opened at construction: the user is then asked for one. */
    bool openedDeviceAtStart() const noexcept                      { return deviceOpenedAtStart; }

    //==============================================================================
    /** Takes the player off the device, MIDI and the on-screen keyboard, and its instrument from
        it: nothing reaches the player while its instrument changes, and nothing plays after a
        refused or failed load. */
    void detachPlayer();

    /** Whether the instrument is asked for its editor as it is loaded: the window's content asks
        for one; without a windowing system (the engine's own tests) there is none to ask for,
        since the framework's editor of a VST plug-in reaches for the desktop as it is made. */
    enum class Editor { none, asked };

    /** Creates the instrument from its fixed path at the load rate and block size, then plays it
        (playInstrument). Returns false, with the framework's reason, when no instance was made;
        the player then stays detached. Runs once: there is no earlier instrument to delete. */
    bool loadInstrument (juce::String& errorText, Editor editor = Editor::asked);

    /** Takes the instrument, asks it for its editor (if asked to), gives it to the player and
        attaches the player again to the device, MIDI and the on-screen keyboard. */
    void playInstrument (std::unique_ptr<juce::AudioPluginInstance> instrument, Editor editor = Editor::asked);

    /** Lets go of the instrument while the message loop still runs, when the user quits: the
        device setup is stored, the device stops calling the instrument, its editor goes, then
        the instrument itself. An instrument may
        wait in a call to the host for the message thread (the framework's VST hosting takes the
        message-thread lock for a size request made on any other thread); while the message thread
        waits for such an instrument (its block to end, its own threads to stop as it closes), it
        serves those waits, which it can no longer do once the framework has left its loop. */
    void releaseInstrument();

private:
    // Shows or hides the lost-device line as the reconnector starts or stops waiting.
    void audioDeviceWaitingChanged();

    // The editor always goes before the instrument that it shows, which is told first.
    void deleteEditor();

    // Stores the device setup once, as the quit begins; later changes (the device closing) are not kept.
    void saveSetupAtQuit();

    //==============================================================================
    // What the musician should know, shown in the window's strip. Before everything that tells
    // of something, which may do so until it goes.
    HostNotices notices;

    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    juce::AudioPluginFormatManager formatManager;
    TavimorPluginProcessorPlayer player;
    std::unique_ptr<juce::AudioPluginInstance> pluginInstance;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor;
    std::unique_ptr<juce::PropertiesFile> settingsFile;

    // The player on the device, MIDI and (with an instrument) the on-screen keyboard; null while
    // detached.
    std::unique_ptr<PlayerAttachment> playerAttachment;

    // Made once the device manager is initialised; deleted in the destructor, before the device
    // manager that they watch and the settings file that the saver writes. The watcher keeps the
    // ticked MIDI inputs playing as keyboards come and go, and gives the saver the setup with
    // every ticked input in it.
    std::unique_ptr<MidiInputWatcher> midiInputWatcher;
    std::unique_ptr<DeviceSetupSaver> setupSaver;
    std::unique_ptr<AudioDeviceReconnector> reconnector;

    // Tell the musician of an instrument too heavy for the buffer, and of what the player counts
    // (dropouts, lost MIDI, samples that are not numbers, normal priority).
    std::unique_ptr<InstrumentOverloadWatch> overloadWatch;
    std::unique_ptr<PlayerNotices> playerNotices;

    // Started as the engine is made, so that the instrument's trial run goes on while the window
    // waits to load the instrument; the window's content acts on its decision.
    InstrumentLoadGate instrumentGate;

    bool deviceOpenedAtStart = false;

    // True while releaseInstrument serves messages, which may bring another quit request.
    bool releasingInstrument = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostEngine)
};
