// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainContentComponent.h"

#include "AudioDeviceDialog.h"
#include "HostMainWindow.h"
#include "KeyboardWindow.h"
#include "TempoText.h"
#include "WindowSizes.h"
#include "host/devices/DeadAudioDevice.h"
#include "host/instrument/HostConstants.h"
#include "host/supervision/SupervisedLife.h"

namespace
{
    juce::String describeLoadFailure (const juce::File& pluginFile, const juce::String& frameworkReason)
    {
        if (! pluginFile.exists())
            return "No instrument was found at " + pluginFile.getFullPathName() + ".";

        return "The file at " + pluginFile.getFullPathName()
             + " could not be loaded as a VST 2.4 plug-in: " + frameworkReason;
    }
}

//==============================================================================
MainContentComponent::MainContentComponent (HostMainWindow* owner, HostEngine& e, SupervisedLife* life)
    : mainWindow (owner),
      formatManager (e.getFormatManager()),
      player (e.getPlayer()),
      deviceManager (e.getDeviceManager()),
      settingsFile (e.getSettingsFile()),
      engine (e),
      supervisedLife (life)
{
    addChildComponent (noticeStrip);
    noticeStrip.onHeightChanged = [this] { layOutEditorAndNotice(); };

    if (! engine.openedDeviceAtStart())
        showAudioDeviceDialog (deviceManager, "Select Audio Device");

    // Told once, for the whole of this life: the musician may look up only after playing on.
    if (supervisedLife != nullptr)
    {
        if (const auto restart = supervisedLife->describeRestart(); restart.isNotEmpty())
        {
            juce::Logger::writeToLog ("FenlowHost: " + restart);
            engine.getNotices().show (HostNotices::Kind::instrumentRestarted, restart);
        }
    }

    setSize (WindowSizes::contentWidth, WindowSizes::contentHeight);
}

MainContentComponent::~MainContentComponent()
{
    // Keys held on the on-screen keyboard are let go first, while the instrument is still
    // attached to the running device (see ~KeyboardWindow).
    if (keyboardComponent != nullptr)
        keyboardComponent->giveAwayKeyboardFocus();

    // Nothing watches the instrument or the player's counts once they start to go (the engine
    // lets go of them after this content has gone).
    if (supervisedLife != nullptr)
        supervisedLife->instrumentGoes();

    // The editor is the engine's, which deletes it after the devices are off; it only leaves.
    if (auto* editor = getPluginEditor())
        removeChildComponent (editor);

    // The window deletes the keyboard it holds as its content.
    closeKeyboardWindow();
}

//==============================================================================
void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff5a5a5a));
}

void MainContentComponent::resized()
{
    // The editor keeps its own size; the content follows it (childBoundsChanged), not the
    // other way round.
}

void MainContentComponent::childBoundsChanged (juce::Component* child)
{
    if (child == nullptr || child != getPluginEditor())
        return;

    // The window holds this content with resize-to-fit, so it takes the new size too, keeping
    // its top-left corner. Laying out again moves the editor at most once more, after which its
    // bounds no longer change.
    layOutEditorAndNotice();
}

//==============================================================================
void MainContentComponent::showAudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::String& title)
{
    AudioDeviceDialog::show (manager, title);
}

void MainContentComponent::layOutEditorAndNotice()
{
    const auto noticeHeight = noticeStrip.getNeededHeight();

    if (auto* pluginEditor = getPluginEditor())
    {
        const auto editorWidth = juce::jmax (0, pluginEditor->getWidth());
        const auto editorHeight = juce::jmax (0, pluginEditor->getHeight());
        const auto maximum = largestContentOnScreen();

        setSize (juce::jlimit (WindowSizes::minimumContentWidth, juce::jmax (WindowSizes::minimumContentWidth, maximum.x), editorWidth),
                 juce::jlimit (WindowSizes::minimumContentHeight, juce::jmax (WindowSizes::minimumContentHeight, maximum.y),
                               editorHeight + noticeHeight));
        pluginEditor->setBounds (0, noticeHeight, editorWidth, editorHeight);
        keepWindowOnScreen();
    }
    else
    {
        setSize (getWidth(), WindowSizes::contentHeight + noticeHeight);
    }

    noticeStrip.setBounds (0, 0, getWidth(), noticeHeight);
}

juce::Rectangle<int> MainContentComponent::screenAreaForWindow() const
{
    auto* window = getTopLevelComponent();
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (const auto* display = window != this ? displays.getDisplayForRect (window->getScreenBounds()) : displays.getPrimaryDisplay())
        return display->userArea;

    return {};
}

juce::Point<int> MainContentComponent::largestContentOnScreen() const
{
    const auto area = screenAreaForWindow();
    auto* window = getTopLevelComponent();

    // The window's frame and title bar around this content.
    const auto frameWidth = window != this ? window->getWidth() - getWidth() : 0;
    const auto frameHeight = window != this ? window->getHeight() - getHeight() : 0;

    return { area.getWidth() - frameWidth, area.getHeight() - frameHeight };
}

void MainContentComponent::keepWindowOnScreen()
{
    auto* window = getTopLevelComponent();
    const auto area = screenAreaForWindow();

    if (window == this || area.isEmpty() || area.contains (window->getBounds()))
        return;

    // Moved only as far as it takes: the window keeps its corner whenever it fits there.
    window->setBounds (window->getBounds().constrainedWithin (area));
}

//==============================================================================
void MainContentComponent::loadPlugin()
{
    mainWindow->stopTimer();

    // The instrument crashed again soon after the host was started again after its first crash.
    if (supervisedLife != nullptr && ! supervisedLife->mayLoadInstrument())
    {
        const auto reason = supervisedLife->describeRefusal (juce::File (HostConstants::pluginPath).getFullPathName());
        juce::Logger::writeToLog ("Couldn't create plugin: " + reason);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create plugin", reason);
        return;
    }

    // A trial run still going calls back here when it ends.
    const auto decision = engine.getLoadGate().decide ([safeThis = juce::Component::SafePointer<MainContentComponent> (this)]
    {
        if (safeThis != nullptr)
            safeThis->loadPlugin();
    });

    if (decision == InstrumentLoadGate::Decision::wait)
        return;

    // Nothing may reach the player while its plug-in changes, and nothing plays after a refused
    // or failed load. There is no earlier plug-in to delete: this runs once, and a refused or
    // failed load leaves none.
    engine.detachPlayer();

    // An instrument that crashed or hung in its trial run would take the host down with it.
    if (decision == InstrumentLoadGate::Decision::refuse)
    {
        const auto reason = engine.getLoadGate().getRefusal();
        juce::Logger::writeToLog ("Couldn't create plugin: " + reason);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create plugin", reason);
        return;
    }

    juce::String errorText;

    if (! engine.loadInstrument (errorText))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "Couldn't create plugin",
                                                describeLoadFailure (juce::File (HostConstants::pluginPath), errorText));
        return;
    }

    if (supervisedLife != nullptr)
        supervisedLife->instrumentPlays (player.getDeviceProgress(), juce::File (HostConstants::pluginPath));

    auto* pluginEditor = getPluginEditor();

    if (pluginEditor == nullptr)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create UI",
                                                "The instrument has no editor of its own, but it still plays: from a "
                                                "MIDI keyboard, or from the on-screen keyboard that \"Keyboard\" opens.");
    else
    {
        addAndMakeVisible (pluginEditor, -1);
        layOutEditorAndNotice();
    }
}

//==============================================================================
void MainContentComponent::releaseInstrument()
{
    // An instrument slow to close is no hang.
    if (supervisedLife != nullptr)
        supervisedLife->instrumentGoes();

    // Keys held on the on-screen keyboard are let go while the instrument still plays.
    if (getPluginInstance() != nullptr && keyboardComponent != nullptr)
        keyboardComponent->giveAwayKeyboardFocus();

    engine.releaseInstrument();
}

//==============================================================================
void MainContentComponent::showKeyboardWindow()
{
    if (isKeyboardWindowOpen())
        return;

    // Handed to the window at once, which owns it as its content from then on.
    auto* keyboard = new juce::MidiKeyboardComponent (player.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboard->setBounds (0, 12, KeyboardWindow::width, KeyboardWindow::height);
    keyboard->setVisible (false);
    keyboard->setAlwaysOnTop (true);
    keyboard->setOpaque (false);

    auto window = std::make_unique<KeyboardWindow> (juce::String(), juce::Colours::black,
                                                    juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                                                    keyboard, [this] { closeKeyboardWindow(); });

    // Bounds last of these three: a thicker resizable border would otherwise grow the window
    // around its content, and the native title bar then hands the grown window to the keyboard.
    window->setResizable (true, false);

    // Window managers hold a window to the minimum size it advertises; the framework's default
    // of 128 pixels would stretch the 50-pixel keyboard. Its own height is the floor instead.
    window->setResizeLimits (128, KeyboardWindow::height, 32768, 32768);
    window->setUsingNativeTitleBar (true);
    window->setBounds (KeyboardWindow::placementFor (getLocalBounds()));
    window->keepPlacedAt (window->getPosition());
    window->setAlwaysOnTop (true);
    window->setWantsKeyboardFocus (true);
    window->grabKeyboardFocus();
    window->setVisible (true);

    keyboard->setWantsKeyboardFocus (true);
    keyboard->grabKeyboardFocus();
    keyboard->setLowestVisibleKey (36);
    keyboard->setKeyPressBaseOctave (4);

    // Open from here on.
    keyboardComponent = keyboard;
    keyboardWindow = std::move (window);
}

void MainContentComponent::closeKeyboardWindow()
{
    keyboardComponent = nullptr;
    keyboardWindow.reset();
}

//==============================================================================
void MainContentComponent::attachTempoField (juce::TextEditor& field)
{
    // The field belongs to the window and goes before this component, taking its list of
    // listeners with it.
    field.addListener (this);
}

void MainContentComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    if (tempoTextRefusedWithFocus.has_value() && editor.getText() != *tempoTextRefusedWithFocus)
        tempoTextRefusedWithFocus.reset();
}

void MainContentComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    const auto text = editor.getText();

    if (const auto tempo = TempoText::parse (text))
    {
        player.positionInfo.bpm.store (*tempo, std::memory_order_relaxed);

        if (supervisedLife != nullptr)
            supervisedLife->tempoChanged (*tempo);
        juce::Component::unfocusAllComponents();
        return;
    }

    // The field has the focus (Return reached it), and the alert is about to take it: the focus
    // loss that follows is the alert's doing, not the user's. Remembered before the alert opens,
    // since its modal loop may deliver that focus loss meanwhile.
    tempoTextRefusedWithFocus = text;
    refuseTempoText();
}

void MainContentComponent::textEditorFocusLost (juce::TextEditor& editor)
{
    const auto text = editor.getText();

    // The alert that is up takes the focus each time a click gives it back to the field.
    const auto causedByRefusalAlert = tempoTextRefusedWithFocus == text || tempoRefusalAlert.isShowing();
    tempoTextRefusedWithFocus.reset();

    if (const auto tempo = TempoText::parse (text))
    {
        player.positionInfo.bpm.store (*tempo, std::memory_order_relaxed);

        if (supervisedLife != nullptr)
            supervisedLife->tempoChanged (*tempo);
        editor.setText (TempoText::withPrefix (text), true);
        return;
    }

    // Every focus loss the user makes with refused text is answered; only the one that the
    // refusal alert itself caused, by taking the focus, is not asked about again.
    if (! causedByRefusalAlert)
        refuseTempoText();
}

void MainContentComponent::refuseTempoText()
{
    tempoRefusalAlert.show();
}
