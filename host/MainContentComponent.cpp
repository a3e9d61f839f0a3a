// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainContentComponent.h"

#include "HostConstants.h"
#include "HostSettings.h"
#include "TempoText.h"
#include "ui/HostMainWindow.h"
#include "ui/KeyboardWindow.h"

namespace
{
    juce::String describeLoadFailure (const juce::File& pluginFile, const juce::String& frameworkReason)
    {
        if (! pluginFile.exists())
            return "No instrument was found at " + pluginFile.getFullPathName() + ".";

        return "The file at " + pluginFile.getFullPathName()
             + " could not be loaded as a VST 2.4 plug-in: " + frameworkReason;
    }

    /** With no setup to restore, the framework opens the default device of the first device type
        that lists any, and gives up when that fails. On a desktop ALSA comes first and lists its
        plug-ins even when its default cannot open (a JACK server holds the card, a sound server
        is not running), while another type would play. This tries the default device of every
        other type that lists devices, in the framework's order, and leaves the first that opens
        as the framework's own default choice (not an explicit setup). Returns whether one did. */
    bool openAnotherDeviceType (juce::AudioDeviceManager& manager)
    {
        const auto firstChoice = manager.getCurrentAudioDeviceType();

        for (auto* type : manager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() == firstChoice || type->getDeviceNames (false).isEmpty())
                continue;

            manager.setCurrentAudioDeviceType (type->getTypeName(), false);

            if (manager.getCurrentAudioDevice() != nullptr)
                return true;
        }

        // The dialog then offers the type the framework chose, as it would have.
        manager.setCurrentAudioDeviceType (firstChoice, false);
        return false;
    }

    constexpr int deviceLostNoticeHeight = 24;
}

//==============================================================================
MainContentComponent::MainContentComponent (HostMainWindow* owner)
    : mainWindow (owner),
      instrumentCheck (InstrumentCheck::findCheckProgram(), juce::File (HostConstants::pluginPath),
                       HostConstants::instrumentCheckTimeoutMs)
{
    formatManager.addDefaultFormats();

    deviceManager = std::make_unique<juce::AudioDeviceManager>();

    // The player is attached before the device opens, so it hears of the device as it starts.
    deviceManager->addAudioCallback (&player);
    deviceManager->addMidiInputDeviceCallback ({}, &player);

    settingsFile = HostSettings::open();

    const auto savedState = settingsFile->getXmlValue (HostSettings::audioSetupKey);

    deviceManager->initialise (0, 2, savedState.get(), true, {}, nullptr);

    // A saved setup that could not be opened is the user's choice; the dialog below asks again.
    if (savedState == nullptr && deviceManager->getCurrentAudioDevice() == nullptr)
        openAnotherDeviceType (*deviceManager);

    deviceManager->addChangeListener (this);

    deviceLostNotice.setColour (juce::Label::backgroundColourId, juce::Colour (0xfff0c040));
    deviceLostNotice.setColour (juce::Label::textColourId, juce::Colours::black);
    deviceLostNotice.setJustificationType (juce::Justification::centred);
    deviceLostNotice.setInterceptsMouseClicks (false, false);
    addChildComponent (deviceLostNotice);

    reconnector = std::make_unique<AudioDeviceReconnector> (*deviceManager, [this] { audioDeviceWaitingChanged(); });

    // With no device at all the framework may report no error, so the device itself is asked.
    if (deviceManager->getCurrentAudioDevice() == nullptr)
        showAudioDeviceDialog (*deviceManager, "Select Audio Device");

    setSize (HostConstants::contentWidth, HostConstants::contentHeight);
}

MainContentComponent::~MainContentComponent()
{
    // Keys held on the on-screen keyboard are let go first, while the instrument is still
    // attached to the running device (see ~KeyboardWindow).
    if (keyboardWindowOpen)
        keyboardComponent->giveAwayKeyboardFocus();

    // The device setup is stored first, while the device manager still knows it.
    if (settingsFile != nullptr && deviceManager != nullptr)
    {
        const auto state = deviceManager->createStateXml();
        settingsFile->setValue (HostSettings::audioSetupKey, state.get());
        settingsFile->saveIfNeeded();
    }

    // No device thread may call the player once the plug-in starts to go.
    if (deviceManager != nullptr)
    {
        reconnector.reset();
        deviceManager->removeChangeListener (this);
        deviceManager->removeMidiInputDeviceCallback ({}, &player);
        deviceManager->removeAudioCallback (&player);
        deviceManager->closeAudioDevice();
        deviceManager.reset();
    }

    // The player lets go of the plug-in before the plug-in is deleted.
    player.keyboardState.removeListener (player.getOnScreenNoteListener());
    player.setProcessor (nullptr);

    // The editor always goes before the plug-in that it shows.
    if (pluginEditor != nullptr)
    {
        pluginInstance->editorBeingDeleted (pluginEditor.get());
        pluginEditor.reset();
    }

    pluginInstance.reset();

    // The keyboard goes before its window; the window's content pointer then reads null, so the
    // window does not delete it a second time.
    if (keyboardWindowOpen)
    {
        delete keyboardComponent;
        keyboardComponent = nullptr;

        delete keyboardWindow;
        keyboardWindow = nullptr;
    }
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
    if (child == nullptr || child != pluginEditor.get())
        return;

    // The window holds this content with resize-to-fit, so it takes the new size too, keeping
    // its top-left corner. Laying out again moves the editor at most once more, after which its
    // bounds no longer change.
    layOutEditorAndNotice();
}

//==============================================================================
void MainContentComponent::showAudioDeviceDialog (juce::AudioDeviceManager& manager, const juce::String& title)
{
    closeDeadAudioDevice (manager);

    juce::AudioDeviceSelectorComponent selector (manager, 0, 2, 2, 2, true, true, true, false);

    // The selector fits its own height to the controls it shows; the dialog keeps its fixed
    // size by holding the selector in a panel of that size.
    juce::Component panel;
    panel.setSize (HostConstants::deviceSelectorWidth, HostConstants::deviceSelectorHeight);
    panel.addAndMakeVisible (selector);
    selector.setSize (HostConstants::deviceSelectorWidth, HostConstants::deviceSelectorHeight);

    juce::DialogWindow::showModalDialog (title, &panel, nullptr, juce::Colours::white, true, false, false);
}

bool MainContentComponent::hasDeadAudioDevice (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && ! device->isOpen();
}

bool MainContentComponent::closeDeadAudioDevice (juce::AudioDeviceManager& manager)
{
    if (! hasDeadAudioDevice (manager))
        return false;

    manager.closeAudioDevice();
    return true;
}

void MainContentComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A device that died is the reconnector's to notice (and to delete, long after: the
    // framework's JACK client threads still call it just after this message is sent).
    saveDeviceSetupIfChosen();
}

void MainContentComponent::audioDeviceWaitingChanged()
{
    // The device took the plug-in's processing with it, and the plug-in starts afresh when the
    // device is back; the keys that were down are let go, so that the keyboard does not show
    // notes that no longer sound.
    if (reconnector->isWaiting())
        player.keyboardState.allNotesOff (0);

    // Not modal and not a window: the player can still play the keys, open "Options" or quit.
    deviceLostNotice.setText ("The audio device (" + reconnector->getLostDeviceName()
                                  + ") was lost. Waiting for it to come back...",
                              juce::dontSendNotification);
    deviceLostNotice.setVisible (reconnector->isWaiting());
    layOutEditorAndNotice();
}

void MainContentComponent::layOutEditorAndNotice()
{
    const auto noticeHeight = deviceLostNotice.isVisible() ? deviceLostNoticeHeight : 0;

    if (pluginEditor != nullptr)
    {
        const auto editorWidth = juce::jmax (0, pluginEditor->getWidth());
        const auto editorHeight = juce::jmax (0, pluginEditor->getHeight());
        const auto maximum = largestContentOnScreen();

        setSize (juce::jlimit (HostConstants::minimumContentWidth, juce::jmax (HostConstants::minimumContentWidth, maximum.x), editorWidth),
                 juce::jlimit (HostConstants::minimumContentHeight, juce::jmax (HostConstants::minimumContentHeight, maximum.y),
                               editorHeight + noticeHeight));
        pluginEditor->setBounds (0, noticeHeight, editorWidth, editorHeight);
        keepWindowOnScreen();
    }
    else
    {
        setSize (getWidth(), HostConstants::contentHeight + noticeHeight);
    }

    deviceLostNotice.setBounds (0, 0, getWidth(), deviceLostNoticeHeight);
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

void MainContentComponent::saveDeviceSetupIfChosen()
{
    // Written as it changes, so that an instrument that takes the host down during play does not
    // take the user's choice with it; quitting writes it once more, as ever.
    if (settingsFile == nullptr || deviceManager == nullptr || hasDeadAudioDevice (*deviceManager))
        return;

    if (const auto state = deviceManager->createStateXml())
    {
        settingsFile->setValue (HostSettings::audioSetupKey, state.get());
        settingsFile->saveIfNeeded();
    }
}

//==============================================================================
void MainContentComponent::loadPlugin()
{
    mainWindow->stopTimer();

    // The instrument comes into this process only once its trial run has had its say; a check
    // still running calls back here when it ends, without holding up the message thread.
    const auto checkVerdict = instrumentCheck.getVerdict();
    waitingForInstrumentCheck = ! checkVerdict.has_value();

    if (waitingForInstrumentCheck)
    {
        instrumentCheck.onVerdict ([this] { loadPlugin(); });
        return;
    }

    juce::String errorText;

    // Nothing may reach the player while its plug-in changes.
    player.setProcessor (nullptr);
    deviceManager->removeMidiInputDeviceCallback ({}, &player);
    player.keyboardState.removeListener (player.getOnScreenNoteListener());
    deviceManager->removeAudioCallback (&player);

    if (pluginEditor != nullptr)
    {
        pluginInstance->editorBeingDeleted (pluginEditor.get());
        pluginEditor.reset();
    }

    pluginInstance.reset();

    const juce::File pluginFile (HostConstants::pluginPath);

    juce::PluginDescription description;
    description.fileOrIdentifier = pluginFile.getFullPathName();
    description.pluginFormatName = "VST";

    // An instrument that crashed or hung in its trial run would take the host down with it.
    if (checkVerdict->forbidsLoading())
    {
        const auto reason = InstrumentCheck::describeFailure (*checkVerdict, pluginFile.getFullPathName(),
                                                              HostConstants::instrumentCheckTimeoutMs);
        juce::Logger::writeToLog ("Couldn't create plugin: " + reason);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create plugin", reason);
        return;
    }

    pluginInstance = formatManager.createPluginInstance (description,
                                                         HostConstants::pluginCreationSampleRate,
                                                         HostConstants::pluginCreationBlockSize,
                                                         errorText);

    if (pluginInstance == nullptr)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "Couldn't create plugin",
                                                describeLoadFailure (pluginFile, errorText));
        return;
    }

    pluginEditor.reset (pluginInstance->createEditorIfNeeded());

    if (pluginEditor == nullptr)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create UI",
                                                "The instrument has no editor of its own, but it still plays: from a "
                                                "MIDI keyboard, or from the on-screen keyboard that \"Keyboard\" opens.");

    // The plug-in is given to the player before the player is attached to the device again, so
    // the audio thread never sees an unprepared instance.
    player.setProcessor (pluginInstance.get());
    deviceManager->addAudioCallback (&player);
    deviceManager->addMidiInputDeviceCallback ({}, &player);
    player.keyboardState.addListener (player.getOnScreenNoteListener());

    if (pluginEditor != nullptr)
    {
        addAndMakeVisible (pluginEditor.get(), -1);
        layOutEditorAndNotice();
    }
}

//==============================================================================
void MainContentComponent::releaseInstrument()
{
    if (pluginInstance == nullptr || deviceManager == nullptr)
        return;

    // Taken out first: a quit requested again while messages are served below finds nothing
    // left to release.
    auto instance = std::move (pluginInstance);
    auto editor = std::move (pluginEditor);
    auto* messageManager = juce::MessageManager::getInstance();

    // Keys held on the on-screen keyboard are let go while the instrument still plays.
    if (keyboardWindowOpen)
        keyboardComponent->giveAwayKeyboardFocus();

    // The device holds its callback lock for the whole block, the instrument's processing
    // included; the lock is taken between blocks, serving meanwhile what the block may wait for.
    {
        auto& callbackLock = deviceManager->getAudioCallbackLock();

        while (! callbackLock.tryEnter())
            messageManager->runDispatchLoopUntil (1);

        deviceManager->removeAudioCallback (&player);
        callbackLock.exit();
    }

    deviceManager->removeMidiInputDeviceCallback ({}, &player);
    player.keyboardState.removeListener (player.getOnScreenNoteListener());
    player.setProcessor (nullptr);

    if (editor != nullptr)
    {
        instance->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // A request that the instrument's own thread made meanwhile is answered before the instrument
    // closes, since closing waits for that thread.
    messageManager->runDispatchLoopUntil (20);
    instance.reset();
}

//==============================================================================
void MainContentComponent::showKeyboardWindow()
{
    if (keyboardWindowOpen)
        return;

    keyboardComponent = new juce::MidiKeyboardComponent (player.keyboardState,
                                                         juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboardComponent->setBounds (0, 12, KeyboardWindow::width, KeyboardWindow::height);
    keyboardComponent->setVisible (false);
    keyboardComponent->setAlwaysOnTop (true);
    keyboardComponent->setOpaque (false);

    keyboardWindow = new KeyboardWindow ({}, juce::Colours::black,
                                         juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                                         keyboardComponent, this);

    // Bounds last of these three: a thicker resizable border would otherwise grow the window
    // around its content, and the native title bar then hands the grown window to the keyboard.
    keyboardWindow->setResizable (true, false);

    // Window managers hold a window to the minimum size it advertises; the framework's default
    // of 128 pixels would stretch the 50-pixel keyboard. Its own height is the floor instead.
    keyboardWindow->setResizeLimits (128, KeyboardWindow::height, 32768, 32768);
    keyboardWindow->setUsingNativeTitleBar (true);
    keyboardWindow->setBounds (KeyboardWindow::placementFor (getLocalBounds()));
    keyboardWindow->setAlwaysOnTop (true);
    keyboardWindow->setWantsKeyboardFocus (true);
    keyboardWindow->grabKeyboardFocus();
    keyboardWindow->setVisible (true);

    keyboardComponent->setWantsKeyboardFocus (true);
    keyboardComponent->grabKeyboardFocus();
    keyboardComponent->setLowestVisibleKey (36);
    keyboardComponent->setKeyPressBaseOctave (4);

    keyboardWindowOpen = true;
}

//==============================================================================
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

    const auto causedByRefusalAlert = tempoTextRefusedWithFocus == text;
    tempoTextRefusedWithFocus.reset();

    if (const auto tempo = TempoText::parse (text))
    {
        player.positionInfo.bpm.store (*tempo, std::memory_order_relaxed);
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
    juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::NoIcon, "Fenlow Host", "Only numbers are acceptable.");
}
