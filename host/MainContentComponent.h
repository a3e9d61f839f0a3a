// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioDeviceReconnector.h"
#include "InstrumentCheck.h"
#include "TavimorPluginProcessorPlayer.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

class HostMainWindow;
class KeyboardWindow;

//==============================================================================
/**
    The main window's content: it owns everything that makes sound (the audio device manager, the
    processor player, the plug-in format manager, the hosted plug-in and its editor) and the host
    settings file in which the device setup survives from one run to the next.

    Message thread only. Members are public because the main window and its title-bar controls
    read and write them (the device manager for the device dialog, the player's tempo).
*/
class MainContentComponent final : public juce::Component,
                                   public juce::TextEditor::Listener,
                                   private juce::ChangeListener
{
public:
    explicit MainContentComponent (HostMainWindow* owner);
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The content, and with it the window, follows every size the editor takes after it was
        shown: an editor may resize itself or be resized by its plug-in through the host. */
    void childBoundsChanged (juce::Component* child) override;

    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;

    //==============================================================================
    /** Loads the instrument from its fixed path, once, from the main window's timer. */
    void loadPlugin();

    /** True while loadPlugin waits for the instrument's trial run to end before loading it. */
    bool isWaitingForInstrumentCheck() const noexcept   { return waitingForInstrumentCheck; }

    /** Lets go of the instrument while the message loop still runs, when the user quits: the
        device stops calling it, its editor goes, then the instrument itself. An instrument may
        wait in a call to the host for the message thread (the framework's VST hosting takes the
        message-thread lock for a size request made on any other thread); while the message thread
        waits for such an instrument (its block to end, its own threads to stop as it closes), it
        serves those waits, which it can no longer do once the framework has left its loop. */
    void releaseInstrument();

    /** Opens the on-screen keyboard window, unless one is open already. */
    void showKeyboardWindow();

    /** Shows the framework's audio device dialog on deviceManager, modally. A device that died
        under the host is closed first, so that choosing it again in the dialog reopens it. */
    static void showAudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::String& title);

    /** Whether the manager's current device is no longer open although nobody closed it: a
        JACK server that went away closes the device from the server client's own thread, and
        the framework keeps the dead device as current, so that setting the same setup again
        would do nothing. Message thread. */
    static bool hasDeadAudioDevice (juce::AudioDeviceManager& manager);

    /** Closes a dead current device (see hasDeadAudioDevice), so that choosing it again opens
        a new one. The chosen setup stays, so it is still written at quit. Message thread.
        Returns true if a dead device was closed. */
    static bool closeDeadAudioDevice (juce::AudioDeviceManager& manager);

    //==============================================================================
    bool keyboardWindowOpen = false;
    HostMainWindow* mainWindow = nullptr;
    juce::AudioPluginFormatManager formatManager;
    TavimorPluginProcessorPlayer player;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor;
    std::unique_ptr<juce::AudioPluginInstance> pluginInstance;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    juce::MidiKeyboardComponent* keyboardComponent = nullptr;
    KeyboardWindow* keyboardWindow = nullptr;

private:
    void refuseTempoText();

    // Writes the device setup to the settings file, unless the device died under the host or
    // there is no chosen setup to write: the user's saved choice is never replaced by either.
    void saveDeviceSetupIfChosen();

    // The device manager broadcasts when its setup changes or its device stops, also a device
    // that stops by itself on its own thread; the broadcast arrives here on the message thread.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Text refused on Return while the field had the focus. The alert takes the focus from the
    // field, and the one focus loss that this causes, with this text, raises no second alert;
    // any later focus loss is the user's and is answered. Cleared by that focus loss or an edit.
    std::optional<juce::String> tempoTextRefusedWithFocus;

    //==============================================================================
    // Shows or hides the lost-device notice as the reconnector starts or stops waiting.
    void audioDeviceWaitingChanged();

    // The notice is a strip above the instrument, never over it: the instrument's editor is a
    // window of its own, which nothing drawn by this component can cover.
    void layOutEditorAndNotice();

    // The content follows the editor's size within limits: never so small that the title bar
    // loses its controls, never so large that the window leaves the screen it is on (the usable
    // area of that screen, less the window's frame). A smaller editor sits in the top-left corner
    // on the grey background; a larger one is cut at the right and at the bottom.
    juce::Rectangle<int> screenAreaForWindow() const;
    juce::Point<int> largestContentOnScreen() const;
    void keepWindowOnScreen();

    // Tells the player that the device in use is gone and waited for; hidden otherwise.
    juce::Label deviceLostNotice;

    // Reopens the device in use when its server comes back. Made once the device manager is
    // initialised; deleted in the destructor before the device manager it watches.
    std::unique_ptr<AudioDeviceReconnector> reconnector;

    // The instrument's trial run in a separate process, started first thing, so that it runs
    // while the window waits to load the instrument; loadPlugin acts on its verdict.
    InstrumentCheck instrumentCheck;
    bool waitingForInstrumentCheck = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
