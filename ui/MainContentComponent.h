// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NoticeStrip.h"
#include "TempoRefusalAlert.h"
#include "host/engine/HostEngine.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

class HostMainWindow;
class SupervisedLife;
class KeyboardWindow;

//==============================================================================
/**
    The main window's content: it lays out the instrument's editor and the strip of notices above
    it, loads the instrument when the window asks, takes the tempo field's text and owns the
    on-screen keyboard window. What makes sound (the devices, the player, the instrument and its
    editor, the settings file) belongs to the HostEngine, which the window owns and which outlives
    this content; the members below refer to the engine's parts.

    Message thread only. The members above `private` are public because the main window, its
    title-bar controls and the keyboard window use them; what else the content keeps is its own.
*/
class MainContentComponent final : public juce::Component,
                                   private juce::TextEditor::Listener
{
public:
    /** Shows the content of an engine that the caller owns and keeps until this content has gone;
        asks the user for a device, modally, when the engine could open none. `life`, owned by the
        application and outliving this component, is this process under its supervisor: told when
        the instrument plays and goes and of every new tempo; null when unsupervised (tests). */
    MainContentComponent (HostMainWindow* owner, HostEngine& engine, SupervisedLife* life = nullptr);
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
    bool isWaitingForInstrumentCheck() const noexcept   { return engine.getLoadGate().isWaiting(); }

    /** Lets go of the instrument while the message loop still runs, when the user quits: the
        keys held on the on-screen keyboard first, then the instrument (HostEngine::releaseInstrument). */
    void releaseInstrument();

    /** Opens the on-screen keyboard window, unless one is open already. */
    void showKeyboardWindow();

    /** True while the on-screen keyboard window exists. */
    bool isKeyboardWindowOpen() const noexcept          { return keyboardWindow != nullptr; }

    /** Shows the device dialog on the manager, modally (see AudioDeviceDialog). */
    static void showAudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::String& title);

    /** The hosted instrument and its editor, which the engine owns; null while there is none. */
    juce::AudioProcessorEditor* getPluginEditor() const noexcept     { return engine.getEditor(); }
    juce::AudioPluginInstance* getPluginInstance() const noexcept    { return engine.getInstrument(); }

    HostEngine& getEngine() const noexcept                           { return engine; }

    //==============================================================================
    HostMainWindow* mainWindow = nullptr;

    // Parts of the window's engine, which outlives this content.
    juce::AudioPluginFormatManager& formatManager;
    TavimorPluginProcessorPlayer& player;
    juce::AudioDeviceManager& deviceManager;
    juce::PropertiesFile& settingsFile;

    // The keyboard of the open window, which owns it as its content; null while none is open.
    juce::MidiKeyboardComponent* keyboardComponent = nullptr;
    std::unique_ptr<KeyboardWindow> keyboardWindow;

private:
    HostEngine& engine;

    // The window's close button asks for this; the window and its keyboard go at once.
    void closeKeyboardWindow();

    // This process under its supervisor (owned by the application, outliving this component): told
    // when the instrument plays and goes and of every new tempo; null when unsupervised.
    SupervisedLife* const supervisedLife;

    void refuseTempoText();

    // The strip of notices lies above the instrument, never over it.
    void layOutEditorAndNotice();

    //==============================================================================
    // Shows the engine's notices.
    NoticeStrip noticeStrip { engine.getNotices() };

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
