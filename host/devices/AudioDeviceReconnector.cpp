// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioDeviceReconnector.h"

#include "AbandonedAudioDevices.h"
#include "AudioDeviceStartup.h"
#include "BoundedScanDeviceType.h"
#include "DeadAudioDevice.h"
#include "HostAudioDeviceTypes.h"

#include <memory>
#include <mutex>
#include <thread>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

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
/** Asks its own device type once, on a thread of its own, a moment after it is made, whether
    the lost devices are listed again; then triggers the reconnector's update once and ends. The
    reconnector reopens them when they are listed (the manager's type takes the probe's scanned
    object as its list, so nothing is scanned again on the message thread), else it asks a type
    made afresh: the framework's
    ALSA type lists the devices of its first scan only, so a card plugged back is seen by a new one.
    Each scan of a JACK type opens and closes a client of the server, which may take a while, fail,
    or never return while the server's process is stopped; the manager's own type objects are never
    touched here.

    The thread shares only this search with the reconnector and owns it with it: the message
    thread cancels it and goes on, and waits for the thread only when it is between scans (then
    it ends at once). A thread left in a scan drops the search itself when the scan returns. */
class AudioDeviceReconnector::DeviceProbe final
{
public:
    DeviceProbe (std::unique_ptr<juce::AudioIODeviceType> typeToAsk, const Setup& setupToFind,
                 juce::AsyncUpdater& whenListed)
        : search (std::make_shared<Search> (std::move (typeToAsk), setupToFind, whenListed))
    {
        // Detached: nothing joins it, so nothing on the message thread can hang on a scan.
        std::thread ([s = search] { s->run(); }).detach();
    }

    ~DeviceProbe()
    {
        if (search->cancel())
            search->finished.wait (-1);
    }

private:
    struct Search
    {
        Search (std::unique_ptr<juce::AudioIODeviceType> t, const Setup& s, juce::AsyncUpdater& l)
            : type (std::move (t)), setup (s), listener (&l) {}

        // Probe thread.
        void run()
        {
            // At most 15 characters: the kernel refuses a longer name whole.
            juce::Thread::setCurrentThreadName ("Device probe");

            // The look comes a moment after the loss: by then the dead device's client threads
            // have finished with it, so closing it for the reopen is safe.
            wake.wait (probeIntervalMs);

            if (beginScan())
            {
                type->scanForDevices();
                endScan (listsTheDevicesOf (*type, setup));
            }

            // The type goes on this thread, before the owner is told the thread is done, unless
            // it listed the devices: then the reconnector takes it.
            type.reset();
            finished.signal();
        }

        bool beginScan()
        {
            const std::lock_guard<std::mutex> sl (lock);
            scanning = ! cancelled;
            return scanning;
        }

        // Tells the reconnector what the look found, unless it was cancelled meanwhile.
        void endScan (bool devicesListed)
        {
            const std::lock_guard<std::mutex> sl (lock);
            scanning = false;
            found = devicesListed;

            if (found)
                scannedType = std::move (type);

            if (listener != nullptr)
                listener->triggerAsyncUpdate();
        }

        // Message thread, once the update was triggered.
        bool foundTheDevices()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return found;
        }

        // Message thread: the type object that listed the devices, once.
        std::unique_ptr<juce::AudioIODeviceType> takeScannedType()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return std::move (scannedType);
        }

        // Message thread. After it returns, the listener is never triggered again. Returns
        // whether the thread is sure to end without another scan (so waiting for it is brief).
        bool cancel()
        {
            bool betweenScans;

            {
                const std::lock_guard<std::mutex> sl (lock);
                cancelled = true;
                listener = nullptr;
                betweenScans = ! scanning;
            }

            wake.signal();
            return betweenScans;
        }

        std::unique_ptr<juce::AudioIODeviceType> type, scannedType;
        const Setup setup;
        juce::WaitableEvent wake, finished { true };

        std::mutex lock;
        juce::AsyncUpdater* listener;
        bool cancelled = false, scanning = false, found = false;
    };

public:
    /** Message thread: what the look that triggered the update found. */
    bool foundTheDevices() const    { return search->foundTheDevices(); }

    /** Message thread: the scanned type object that listed the devices (once), else null. */
    std::unique_ptr<juce::AudioIODeviceType> takeScannedType()  { return search->takeScannedType(); }

private:
    const std::shared_ptr<Search> search;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceProbe)
};

//==============================================================================
AudioDeviceReconnector::AudioDeviceReconnector (juce::AudioDeviceManager& managerToWatch,
                                                DeviceProgress& playerProgress,
                                                std::function<void()> onWaitingChangedToCall)
    : manager (managerToWatch),
      onWaitingChanged (std::move (onWaitingChangedToCall))
{
    JUCE_ASSERT_MESSAGE_THREAD
    manager.addChangeListener (this);
    stalledDeviceWatch = std::make_unique<StalledDeviceWatch> (manager, playerProgress, typesWatchedForStalls(),
                                                               [this] { treatCurrentDeviceAsLost(); });
}

AudioDeviceReconnector::~AudioDeviceReconnector()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stalledDeviceWatch.reset();
    stopTimer();
    manager.removeChangeListener (this);

    // The probe is cancelled (it triggers nothing after this) before the update it may have
    // triggered is cancelled.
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
    JUCE_ASSERT_MESSAGE_THREAD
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
    // Not listed yet: another look, by a type made afresh.
    if (waiting && probe != nullptr && ! probe->foundTheDevices())
        startProbing();
    else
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
    JUCE_ASSERT_MESSAGE_THREAD

    if (waiting || manager.getCurrentAudioDevice() == nullptr)
        return;

    const auto typeName = manager.getCurrentAudioDeviceType();
    const auto setup = manager.getAudioDeviceSetup();
    const auto leftBehindBefore = AbandonedAudioDevices::count();

    // Closing stops the device's thread, whatever it was doing, and the player hears the stop;
    // a guarded device whose thread does not come back from its driver is left behind instead.
    manager.closeAudioDevice();

    if (AbandonedAudioDevices::count() != leftBehindBefore)
    {
        goOnWithout (typeName, setup);
        return;
    }

    waiting = true;
    lostTypeName = typeName;
    lostSetup = setup;

    startProbing();
    onWaitingChanged();
}

void AudioDeviceReconnector::goOnWithout (const juce::String& typeName, const Setup& setup)
{
    // Opening it again would leave another thread behind: the device is not waited for. Where the
    // framework chose it (no setup of the player's), the default of the next type that lists
    // devices is tried, as at the first start; a device the player chose is theirs to choose
    // again in "Options".
    const auto& device = setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
    abandonedDeviceName = typeName + ": " + device;

    if (manager.createStateXml() == nullptr)
        AudioDeviceStartup::openDefaultOfAnotherType (manager, typeName);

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
            return;
        }
    }

    // The host's own types are not made by the manager's factory.
    if (auto type = HostAudioDeviceTypes::create (lostTypeName))
    {
        probe = std::make_unique<DeviceProbe> (std::move (type), lostSetup, static_cast<juce::AsyncUpdater&> (*this));
        return;
    }

    // A kind of device that cannot be asked: the player chooses again in "Options".
}

void AudioDeviceReconnector::reopenLostDevice()
{
    auto scanned = probe != nullptr ? probe->takeScannedType() : nullptr;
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
    // the server was gone: it takes the list the probe just made. A type that scans without a
    // deadline is one that never waits on a server (none of the host's own), and scans here.
    DeadAudioDevice::closeIfCurrent (manager);

    if (auto* type = manager.getCurrentDeviceTypeObject())
    {
        if (auto* bounded = dynamic_cast<BoundedScanDeviceType*> (type))
        {
            if (scanned != nullptr)
                bounded->adoptScannedType (std::move (scanned));
        }
        else
        {
            type->scanForDevices();
        }
    }

    // Not as a new choice: what is stored at quit stays what the player chose (or nothing).
    manager.setAudioDeviceSetup (lostSetup, false);

    if (isOpen (manager.getCurrentAudioDevice()))
    {
        stopWaiting();
        returnFreedMemory();
    }
    else
        startProbing(); // the server went again before the device opened
}

void AudioDeviceReconnector::returnFreedMemory()
{
   #if defined (__GLIBC__)
    // Each look ran on a thread of its own, and the sound server's client library runs threads
    // of its own for each device it opens: what they freed stays in the C library's arenas, one
    // per thread that allocated, resident until given back. Without this, the first reconnects
    // left the host at half as much again as it started with, for good.
    malloc_trim (0);
   #endif
}

bool AudioDeviceReconnector::userChoseAnotherDevice()
{
    // A device of another kind, or any device that is open: the player has chosen in "Options".
    return manager.getCurrentAudioDeviceType() != lostTypeName || isOpen (manager.getCurrentAudioDevice());
}
