// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NoticeStrip.h"
#include "TempoRefusalAlert.h"
#include "host/devices/AudioDeviceReconnector.h"
#include "host/devices/InstrumentOverloadWatch.h"
#include "host/instrument/HostConstants.h"
#include "host/instrument/InstrumentLoadGate.h"
#include "host/midi/MidiInputWatcher.h"
#include "host/player/TavimorPluginProcessorPlayer.h"
#include "host/settings/DeviceSetupSaver.h"
#include "host/status/HostNotices.h"
#include "host/status/PlayerNotices.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

class HostMainWindow;
class SupervisedLife;
class KeyboardWindow;

//==============================================================================
/**
    The main window's content: it owns everything that makes sound (the audio device manager, the
    processor player, the plug-in format manager, the hosted plug-in and its editor) and the host
    settings file in which the device setup survives from one run to the next. It lays out the
    instrument's editor and the strip of notices above it, and owns the on-screen keyboard window.

    Message thread only. The members above `private` are public because the main window and its
    title-bar controls read and write them (the device manager for the device dialog, the
    player's tempo); what else the content keeps is its own.
*/
class MainContentComponent final : public juce::Component,
                                   private juce::TextEditor::Listener
{
public:
    /** Starts the instrument's trial run, which gets `instrumentCheckTimeoutMs` before it counts
        as hung (the product's time unless a test of a hang shortens it). */
    explicit MainContentComponent (HostMainWindow* owner, int instrumentCheckTimeoutMs = HostConstants::instrumentCheckTimeoutMs,
                                   SupervisedLife* life = nullptr);
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The content, and with it the window, follows every size the editor takes after it was
        shown: an editor may resize itself or be resized by its plug-in through the host. */
    void childBoundsChanged (juce::Component* child) override;

    /** Makes this component the tempo field's listener: what is typed there is checked and
        becomes the player's tempo. */
    void attachTempoField (juce::TextEditor& field);

    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;

    //==============================================================================
    /** Loads the instrument from its fixed path, once, from the main window's timer. */
    void loadPlugin();

    /** True while loadPlugin waits for the instrument's trial run to end before loading it. */
    bool isWaitingForInstrumentCheck() const noexcept   { return instrumentGate.isWaiting(); }

    /** Lets go of the instrument while the message loop still runs, when the user quits: the
        device stops calling it, its editor goes, then the instrument itself. An instrument may
        wait in a call to the host for the message thread (the framework's VST hosting takes the
        message-thread lock for a size request made on any other thread); while the message thread
        waits for such an instrument (its block to end, its own threads to stop as it closes), it
        serves those waits, which it can no longer do once the framework has left its loop. */
    void releaseInstrument();

    /** Opens the on-screen keyboard window, unless one is open already. */
    void showKeyboardWindow();

    /** True while the on-screen keyboard window exists. */
    bool isKeyboardWindowOpen() const noexcept          { return keyboardWindow != nullptr; }

    /** Shows the device dialog on the manager, modally (see AudioDeviceDialog). */
    static void showAudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::String& title);

    //==============================================================================
    HostMainWindow* mainWindow = nullptr;

    // What the musician should know, shown in the strip above the instrument. Before everything
    // that tells of something, which may do so until it goes.
    HostNotices notices;

    juce::AudioPluginFormatManager formatManager;
    TavimorPluginProcessorPlayer player;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor;
    std::unique_ptr<juce::AudioPluginInstance> pluginInstance;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<juce::PropertiesFile> settingsFile;

    // The keyboard of the open window, which owns it as its content; null while none is open.
    juce::MidiKeyboardComponent* keyboardComponent = nullptr;
    std::unique_ptr<KeyboardWindow> keyboardWindow;

private:
    // The window's close button asks for this; the window and its keyboard go at once.
    void closeKeyboardWindow();

    // Takes the player off the device, MIDI and the on-screen keyboard, and its plug-in from it.
    void detachPlayer();

    // Deletes the editor, then the plug-in; the player has let go of it before.
    void deletePlugin();
    void deleteEditor();

    // This process under its supervisor (owned by the application, outliving this component): told
    // when the instrument plays and goes and of every new tempo; null when unsupervised.
    SupervisedLife* const supervisedLife;

    // True while releaseInstrument serves messages, which may bring another quit request.
    bool releasingInstrument = false;

    void refuseTempoText();

    // Shows or hides the lost-device line as the reconnector starts or stops waiting.
    void audioDeviceWaitingChanged();

    // The strip of notices lies above the instrument, never over it.
    void layOutEditorAndNotice();

    //==============================================================================
    // Made once the device manager is initialised; deleted in the destructor, before the device
    // manager that they watch and the settings file that the saver writes. The watcher keeps the
    // ticked MIDI inputs playing as keyboards come and go, and gives the saver the setup with
    // every ticked input in it.
    std::unique_ptr<MidiInputWatcher> midiInputWatcher;
    std::unique_ptr<DeviceSetupSaver> setupSaver;
    std::unique_ptr<AudioDeviceReconnector> reconnector;
    std::unique_ptr<InstrumentOverloadWatch> overloadWatch;
    std::unique_ptr<PlayerNotices> playerNotices;

    NoticeStrip noticeStrip { notices };

    // Started first thing, so that the instrument's trial run goes on while the window waits
    // to load the instrument; loadPlugin acts on its decision.
    InstrumentLoadGate instrumentGate;

    // Text refused on Return while the field had the focus. The alert takes the focus from the
    // field, and the one focus loss that this causes, with this text, raises no second alert;
    // any later focus loss is the user's and is answered. Cleared by that focus loss or an edit.
    std::optional<juce::String> tempoTextRefusedWithFocus;

    // At most one refusal alert at a time; the focus losses it causes while it is up ask nothing.
    TempoRefusalAlert tempoRefusalAlert;

    // The content follows the editor's size within limits: never so small that the title bar
    // loses its controls, never so large that the window leaves the screen it is on (the usable
    // area of that screen, less the window's frame). A smaller editor sits in the top-left corner
    // on the grey background; a larger one is cut at the right and at the bottom.
    juce::Rectangle<int> screenAreaForWindow() const;
    juce::Point<int> largestContentOnScreen() const;
    void keepWindowOnScreen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
