// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostEngine.h"

#include "host/devices/AudioDeviceStartup.h"
#include "host/devices/HostAudioDeviceManager.h"
#include "host/settings/HostSettings.h"

HostEngine::HostEngine (int instrumentCheckTimeoutMs)
    : instrumentGate (InstrumentCheck::findCheckProgram(), juce::File (HostConstants::pluginPath),
                      instrumentCheckTimeoutMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    formatManager.addDefaultFormats();

    deviceManager = std::make_unique<HostAudioDeviceManager>();

    // The player is attached before the device opens, so it hears of the device as it starts.
    playerAttachment = std::make_unique<PlayerAttachment> (*deviceManager, player, nullptr);

    settingsFile = HostSettings::open();

    const auto savedState = settingsFile->getXmlValue (HostSettings::audioSetupKey);
    deviceOpenedAtStart = AudioDeviceStartup::openSavedOrDefaultDevice (*deviceManager, savedState.get());

    midiInputWatcher = std::make_unique<MidiInputWatcher> (*deviceManager, player, savedState.get(),
                                                           MidiInputWatcher::Inputs::of (*deviceManager));
    setupSaver = std::make_unique<DeviceSetupSaver> (*deviceManager, *settingsFile, notices,
                                                     [this] { return midiInputWatcher->createStateXml(); });

    if (instrumentGate.isCheckProgramMissing())
        notices.show (HostNotices::Kind::checkProgramMissing,
                      "The instrument check program is missing, so the instrument is loaded without being tried first.");

    reconnector = std::make_unique<AudioDeviceReconnector> (*deviceManager, player.getDeviceProgress(),
                                                            [this] { audioDeviceWaitingChanged(); });
    overloadWatch = std::make_unique<InstrumentOverloadWatch> (*deviceManager, player.getDeviceProgress(), notices);
    playerNotices = std::make_unique<PlayerNotices> (player, notices);
}

HostEngine::~HostEngine()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The device setup is stored first, while the device manager still knows it (unless the
    // release at quit stored it already).
    saveSetupAtQuit();

    // No device thread may call the player once the instrument starts to go.
    playerNotices.reset();
    overloadWatch.reset();
    reconnector.reset();
    midiInputWatcher.reset();
    playerAttachment.reset();
    deviceManager->closeAudioDevice();
    deviceManager.reset();

    // The player has let go of the instrument (above); its editor goes first.
    deleteEditor();
    pluginInstance.reset();

    // Then the settings file (nothing is left to write), and with the members the gate, the
    // player (its keyboard state first), the format manager and the notices.
    settingsFile.reset();
}

//==============================================================================
void HostEngine::detachPlayer()
{
    JUCE_ASSERT_MESSAGE_THREAD
    playerAttachment.reset();
}

bool HostEngine::loadInstrument (juce::String& errorText, Editor editor)
{
    JUCE_ASSERT_MESSAGE_THREAD

    detachPlayer();

    juce::PluginDescription description;
    description.fileOrIdentifier = juce::File (HostConstants::pluginPath).getFullPathName();
    description.pluginFormatName = "VST";

    auto instrument = formatManager.createPluginInstance (description,
                                                         HostConstants::pluginCreationSampleRate,
                                                         HostConstants::pluginCreationBlockSize,
                                                         errorText);

    if (instrument == nullptr)
        return false;

    playInstrument (std::move (instrument), editor);
    return true;
}

void HostEngine::playInstrument (std::unique_ptr<juce::AudioPluginInstance> instrument, Editor editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (pluginInstance == nullptr && instrument != nullptr);

    detachPlayer();
    pluginInstance = std::move (instrument);

    if (editor == Editor::asked)
        pluginEditor.reset (pluginInstance->createEditorIfNeeded());

    // The instrument is given to the player before the player is attached to the device again,
    // so the audio thread never sees an unprepared instance.
    playerAttachment = std::make_unique<PlayerAttachment> (*deviceManager, player, pluginInstance.get());
}

void HostEngine::releaseInstrument()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A quit requested again while messages are served below finds the release under way.
    if (pluginInstance == nullptr || releasingInstrument)
        return;

    // Stored before anything of the instrument's: should it never finish closing, the
    // supervisor ends the quit without waiting for it.
    saveSetupAtQuit();

    const juce::ScopedValueSetter<bool> releasing (releasingInstrument, true);
    auto* messageManager = juce::MessageManager::getInstance();

    // The device holds its callback lock for the whole block, the instrument's processing
    // included; the lock is taken between blocks, serving meanwhile what the block may wait for,
    // and the attachment ends there. The lock is the one the device takes first in a block, so
    // taking the MIDI inputs' and the player's locks inside it keeps the order the device keeps.
    // The instrument is not called from the next block on: one that needs longer than a block
    // would otherwise leave the lock free for an instant of each period, which the loop below
    // might never meet.
    {
        player.stopCallingProcessor();
        auto& callbackLock = deviceManager->getAudioCallbackLock();

        while (! callbackLock.tryEnter())
            messageManager->runDispatchLoopUntil (1);

        detachPlayer();
        callbackLock.exit();
    }

    deleteEditor();

    // A request that the instrument's own thread made meanwhile is answered before the instrument
    // closes, since closing waits for that thread.
    messageManager->runDispatchLoopUntil (20);
    pluginInstance.reset();
}

//==============================================================================
void HostEngine::saveSetupAtQuit()
{
    if (setupSaver != nullptr)
    {
        setupSaver->saveAtQuit();
        setupSaver.reset();
    }
}

void HostEngine::deleteEditor()
{
    if (pluginEditor != nullptr)
    {
        pluginInstance->editorBeingDeleted (pluginEditor.get());
        pluginEditor.reset();
    }
}

void HostEngine::audioDeviceWaitingChanged()
{
    // The device took the plug-in's processing with it (a device that went without stopping
    // leaves the player to suspend the plug-in), and the plug-in starts afresh when the device is
    // back; the keys that were down are let go, so that the keyboard does not show notes that no
    // longer sound.
    if (reconnector->isWaiting())
    {
        player.audioDeviceLost();
        player.keyboardState.allNotesOff (0);
    }

    const auto lostDevice = reconnector->getLostDeviceName();

    if (lostDevice.isNotEmpty())
        notices.show (HostNotices::Kind::deviceLost,
                      "The audio device (" + lostDevice + ") was lost. Waiting for it to come back...");
    else
        notices.hide (HostNotices::Kind::deviceLost);

    const auto leftBehind = reconnector->getAbandonedDeviceName();
    auto* device = deviceManager->getCurrentAudioDevice();

    if (leftBehind.isNotEmpty())
        notices.show (HostNotices::Kind::deviceAbandoned,
                      "The audio device (" + leftBehind + ") stopped answering and was left behind. "
                      + (device != nullptr && device->isOpen()
                             ? "Playing on " + deviceManager->getCurrentAudioDeviceType() + ": " + device->getName() + " instead."
                             : juce::String ("Choose another device in \"Options\".")));
}
