// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDeviceReconnector.h"

#include "DeadAudioDevice.h"
#include "HostAudioDeviceTypes.h"

namespace
{
    using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

    bool isOpen (juce::AudioIODevice* device)
    {
        return device != nullptr && device->isOpen();
    }

    // A device closing itself stops first and reads as closed a moment later, on its server's
    // thread; the manager's broadcast of the stop can arrive in between.
    bool isStoppedButOpen (juce::AudioIODevice* device)
    {
        return isOpen (device) && ! device->isPlaying();
    }

    constexpr int recheckMs = 50;

    // Whether a freshly scanned type lists every device that the setup names.
    bool listsTheDevicesOf (const juce::AudioIODeviceType& type, const Setup& setup)
    {
        for (const auto isInput : { false, true })
        {
            const auto& name = isInput ? setup.inputDeviceName : setup.outputDeviceName;

            if (name.isNotEmpty() && ! type.getDeviceNames (isInput).contains (name))
                return false;
        }

        return setup.outputDeviceName.isNotEmpty() || setup.inputDeviceName.isNotEmpty();
    }
}

//==============================================================================
/** Asks its own device type, on its own thread, until the lost devices are listed again; then
    triggers the reconnector's update once and ends. Each scan of a JACK type opens and closes a
    client of the server, which may take a while or fail; the manager's own type objects are
    never touched here. */
class AudioDeviceReconnector::DeviceProbe final : public juce::Thread
{
public:
    DeviceProbe (std::unique_ptr<juce::AudioIODeviceType> typeToAsk, const Setup& setupToFind,
                 juce::AsyncUpdater& whenListed)
        : juce::Thread ("Audio device probe"),
          type (std::move (typeToAsk)),
          setup (setupToFind),
          listed (whenListed)
    {
    }

    ~DeviceProbe() override
    {
        // A scan in progress is a client open that ends within the server's client time-out.
        stopThread (15000);
    }

    void run() override
    {
        // The first look comes a moment after the loss: by then the dead device's client
        // threads have finished with it, so closing it for the reopen is safe.
        while (! threadShouldExit())
        {
            wait (probeIntervalMs);

            if (threadShouldExit())
                return;

            type->scanForDevices();

            if (listsTheDevicesOf (*type, setup))
            {
                listed.triggerAsyncUpdate();
                return;
            }
        }
    }

private:
    const std::unique_ptr<juce::AudioIODeviceType> type;
    const Setup setup;
    juce::AsyncUpdater& listed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProbe)
};

//==============================================================================
AudioDeviceReconnector::AudioDeviceReconnector (juce::AudioDeviceManager& managerToWatch,
                                                std::function<void()> onWaitingChangedToCall)
    : manager (managerToWatch),
      onWaitingChanged (std::move (onWaitingChangedToCall))
{
    manager.addChangeListener (this);
    stalledDeviceWatch = std::make_unique<StalledDeviceWatch> (manager, typesWatchedForStalls(),
                                                               [this] { treatCurrentDeviceAsLost(); });
}

AudioDeviceReconnector::~AudioDeviceReconnector()
{
    stalledDeviceWatch.reset();
    stopTimer();
    manager.removeChangeListener (this);

    // The probe's thread is joined before the update it may have triggered is cancelled.
    probe.reset();
    cancelPendingUpdate();
}

juce::String AudioDeviceReconnector::getLostDeviceName() const
{
    if (! waiting)
        return {};

    const auto& device = lostSetup.outputDeviceName.isNotEmpty() ? lostSetup.outputDeviceName
                                                                 : lostSetup.inputDeviceName;
    return lostTypeName + ": " + device;
}

//==============================================================================
void AudioDeviceReconnector::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The manager broadcasts when its device stops, also when the device stopped itself on its
    // server's thread; the message arrives here on the message thread.
    checkDevice();
}

void AudioDeviceReconnector::timerCallback()
{
    stopTimer();
    checkDevice();
}

void AudioDeviceReconnector::checkDevice()
{
    if (waiting)
    {
        if (userChoseAnotherDevice())
            stopWaiting();

        return;
    }

    auto* device = manager.getCurrentAudioDevice();

    if (DeadAudioDevice::isDead (device))
        startWaiting();
    else if (isStoppedButOpen (device))
        startTimer (recheckMs); // looked at again until it plays, or reads as closed
}

void AudioDeviceReconnector::handleAsyncUpdate()
{
    reopenLostDevice();
}

//==============================================================================
void AudioDeviceReconnector::startWaiting()
{
    waiting = true;
    lostTypeName = manager.getCurrentAudioDeviceType();
    lostSetup = manager.getAudioDeviceSetup();

    startProbing();
    onWaitingChanged();
}

void AudioDeviceReconnector::treatCurrentDeviceAsLost()
{
    if (waiting || manager.getCurrentAudioDevice() == nullptr)
        return;

    waiting = true;
    lostTypeName = manager.getCurrentAudioDeviceType();
    lostSetup = manager.getAudioDeviceSetup();

    // Closing stops the device's thread, whatever it was doing, and the player hears the stop.
    manager.closeAudioDevice();

    startProbing();
    onWaitingChanged();
}

void AudioDeviceReconnector::stopWaiting()
{
    probe.reset();
    cancelPendingUpdate();

    waiting = false;
    lostTypeName.clear();
    lostSetup = {};

    onWaitingChanged();
}

void AudioDeviceReconnector::startProbing()
{
    // The probe gets a type object of its own, made by the manager's own factory: the manager's
    // types (which the device dialog may be showing) stay on the message thread.
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    for (int i = 0; i < types.size(); ++i)
    {
        if (types.getUnchecked (i)->getTypeName() == lostTypeName)
        {
            probe = std::make_unique<DeviceProbe> (std::unique_ptr<juce::AudioIODeviceType> (types.removeAndReturn (i)),
                                                   lostSetup,
                                                   static_cast<juce::AsyncUpdater&> (*this));
            probe->startThread();
            return;
        }
    }

    // The host's own types are not made by the manager's factory.
    if (auto type = HostAudioDeviceTypes::create (lostTypeName))
    {
        probe = std::make_unique<DeviceProbe> (std::move (type), lostSetup, static_cast<juce::AsyncUpdater&> (*this));
        probe->startThread();
        return;
    }

    // A kind of device that cannot be asked: the player chooses again in "Options".
}

void AudioDeviceReconnector::reopenLostDevice()
{
    probe.reset();

    if (! waiting)
        return;

    if (userChoseAnotherDevice())
    {
        stopWaiting();
        return;
    }

    // The manager does nothing for a setup equal to the current one while a device is current,
    // dead or not: the dead one goes first. Its type then forgets the device list it made while
    // the server was gone.
    DeadAudioDevice::closeIfCurrent (manager);

    if (auto* type = manager.getCurrentDeviceTypeObject())
        type->scanForDevices();

    // Not as a new choice: what is stored at quit stays what the player chose (or nothing).
    manager.setAudioDeviceSetup (lostSetup, false);

    if (isOpen (manager.getCurrentAudioDevice()))
        stopWaiting();
    else
        startProbing(); // the server went again before the device opened
}

bool AudioDeviceReconnector::userChoseAnotherDevice()
{
    // A device of another kind, or any device that is open: the player has chosen in "Options".
    return manager.getCurrentAudioDeviceType() != lostTypeName || isOpen (manager.getCurrentAudioDevice());
}
