// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TavimorPluginProcessorPlayer.h"

#include <juce_audio_utils/juce_audio_utils.h>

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
                                   public juce::TextEditor::Listener
{
public:
    explicit MainContentComponent (HostMainWindow* owner);
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;

    //==============================================================================
    /** Loads the instrument from its fixed path, once, from the main window's timer. */
    void loadPlugin();

    /** Opens the on-screen keyboard window, unless one is open already. */
    void showKeyboardWindow();

    /** Shows the framework's audio device dialog on deviceManager, modally. */
    static void showAudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::String& title);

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
    void refuseTempoText (const juce::String& text);

    // The text of the last refusal alert, so that the focus loss that follows a refusal (the
    // alert itself may take the focus) does not raise a second alert for the same text.
    juce::String lastRefusedTempoText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
