// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoundedScanDeviceType.h"

#include <iostream>
#include <mutex>
#include <thread>

//==============================================================================
/** One scan, shared by the message thread and the scan's thread. The thread scans its own type
    object and leaves it here when done; the message thread takes it, or, once the owner has gone,
    the thread deletes it. */
struct BoundedScanDeviceType::Scan
{
    Scan (std::unique_ptr<juce::AudioIODeviceType> t, juce::AsyncUpdater& o, int deadlineMs)
        : type (std::move (t)), owner (&o),
          deadline (juce::Time::getMillisecondCounterHiRes() + deadlineMs) {}

    // Scan thread.
    void run()
    {
        juce::Thread::setCurrentThreadName ("Audio device scan");
        type->scanForDevices();

        const std::lock_guard<std::mutex> sl (lock);
        done = true;

        if (owner != nullptr)
            owner->triggerAsyncUpdate();
        else
            type.reset();

        ended.signal();
    }

    // Message thread: the scanned type, once the scan ended, else null.
    std::unique_ptr<juce::AudioIODeviceType> take()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return done ? std::move (type) : nullptr;
    }

    // Message thread. After it returns the owner is never triggered again.
    void abandon()
    {
        const std::lock_guard<std::mutex> sl (lock);
        owner = nullptr;

        if (done)
            type.reset();
    }

    std::mutex lock;
    std::unique_ptr<juce::AudioIODeviceType> type;
    juce::AsyncUpdater* owner;
    bool done = false;
    juce::WaitableEvent ended { true };
    const double deadline;
};

//==============================================================================
BoundedScanDeviceType::BoundedScanDeviceType (std::unique_ptr<juce::AudioIODeviceType> initialType,
                                              bool initialTypeScanned,
                                              std::function<std::unique_ptr<juce::AudioIODeviceType>()> makeNewType)
    : juce::AudioIODeviceType (initialType->getTypeName()),
      makeType (std::move (makeNewType))
{
    makeCurrent (std::move (initialType));
    currentScanned = initialTypeScanned;
}

BoundedScanDeviceType::~BoundedScanDeviceType()
{
    // A scan still running deletes its own object when it ends; this one is told nothing more.
    if (running != nullptr)
        running->abandon();

    cancelPendingUpdate();

    for (auto& type : servedTypes)
        type->removeListener (this);

    // The devices these objects made are gone: the manager deletes its device before its types.
    servedTypes.clear();
}

//==============================================================================
void BoundedScanDeviceType::startScan()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (running != nullptr)
        return;

    running = std::make_shared<Scan> (makeType(), static_cast<juce::AsyncUpdater&> (*this), currentScanned ? scanDeadlineMs : firstScanDeadlineMs);

    // Detached: nothing ever waits for a scan past its deadline.
    std::thread ([scan = running] { scan->run(); }).detach();
}

void BoundedScanDeviceType::scanForDevices()
{
    startScan();

    // A scan that outlived its deadline already costs nothing more here.
    if (running != nullptr)
        finishScan (running->deadline);
}

bool BoundedScanDeviceType::finishScan (double deadline)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (running == nullptr)
        return answering;

    const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

    if (left > 0)
        running->ended.wait (left);

    return takeFinishedScan();
}

bool BoundedScanDeviceType::takeFinishedScan()
{
    if (running == nullptr)
        return answering;

    if (auto scanned = running->take())
    {
        running.reset();
        makeCurrent (std::move (scanned));
        answering = true;
        return true;
    }

    // Said once a scan, for those who look; the device dialog says it to the player.
    if (answering)
        std::cerr << "FenlowHost: no answer from the " << getTypeName() << " devices' server within "
                  << scanDeadlineMs << " ms (stopped?); the devices it listed before are offered until it answers."
                  << std::endl;

    answering = false;
    return false;
}

void BoundedScanDeviceType::handleAsyncUpdate()
{
    // A scan ended on its thread; if scanForDevices has not taken it already, it ended after its
    // deadline, and a list that differs from the one served is news to the listeners (the
    // manager then does what it does when a type's list changes).
    if (running == nullptr)
        return;

    auto scanned = running->take();

    // Another scan, started after that one was taken, runs still.
    if (scanned == nullptr)
        return;

    running.reset();

    const auto allNames = [this] { return getDeviceNames (false).joinIntoString ("\n") + "\t" + getDeviceNames (true).joinIntoString ("\n"); };
    const auto namesBefore = allNames();

    makeCurrent (std::move (scanned));
    answering = true;

    if (namesBefore != allNames())
        callDeviceChangeListeners();
}

void BoundedScanDeviceType::adoptScannedType (std::unique_ptr<juce::AudioIODeviceType> scanned)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (scanned != nullptr && scanned->getTypeName() == getTypeName());

    // A scan of its own that is still running is older than this one: it is dropped.
    if (running != nullptr)
    {
        running->abandon();
        running.reset();
    }

    makeCurrent (std::move (scanned));
    answering = true;
}

void BoundedScanDeviceType::makeCurrent (std::unique_ptr<juce::AudioIODeviceType> scanned)
{
    if (current != nullptr && ! currentMadeDevice)
    {
        current->removeListener (this);
        servedTypes.pop_back();
    }

    current = scanned.get();
    current->addListener (this);
    servedTypes.push_back (std::move (scanned));
    currentScanned = true;
    currentMadeDevice = false;
}

juce::StringArray BoundedScanDeviceType::scanTogether (const juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::Array<BoundedScanDeviceType*> bounded;

    for (auto* type : types)
        if (auto* b = dynamic_cast<BoundedScanDeviceType*> (type))
            bounded.add (b);

    for (auto* b : bounded)
        b->startScan();

    // One deadline from now for all, also for a scan that hangs since before: a server that
    // continued a moment ago answers it now.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + scanDeadlineMs;
    juce::StringArray silent;

    for (auto* b : bounded)
        if (! b->finishScan (deadline))
            silent.add (b->getTypeName());

    return silent;
}

//==============================================================================
juce::StringArray BoundedScanDeviceType::getDeviceNames (bool wantInputNames) const
{
    return currentScanned ? current->getDeviceNames (wantInputNames) : juce::StringArray();
}

int BoundedScanDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return currentScanned ? current->getDefaultDeviceIndex (forInput) : -1;
}

int BoundedScanDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return currentScanned ? current->getIndexOfDevice (device, asInput) : -1;
}

bool BoundedScanDeviceType::hasSeparateInputsAndOutputs() const
{
    return current->hasSeparateInputsAndOutputs();
}

juce::AudioIODevice* BoundedScanDeviceType::createDevice (const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName)
{
    if (! currentScanned)
        return nullptr;

    auto* device = current->createDevice (outputDeviceName, inputDeviceName);
    currentMadeDevice = currentMadeDevice || device != nullptr;
    return device;
}

void BoundedScanDeviceType::audioDeviceListChanged()
{
    // A wrapped object (or a device it made) says its list changed: the manager listens here.
    callDeviceChangeListeners();
}
