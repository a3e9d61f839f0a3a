// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuardedAudioIODevice.h"

#include "AbandonedAudioDevices.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <iostream>
#include <thread>

namespace
{
    // Whether a thread of this process with this id still exists (it may have ended by itself,
    // as the framework's ALSA thread does when its writes fail for good).
    bool threadExists (pid_t threadId)
    {
        return juce::File ("/proc/self/task/" + juce::String ((int) threadId)).exists();
    }
}

//==============================================================================
/** The wrapped device's one callback for as long as it runs: hands its blocks to the host's
    callback while one is attached, plays silence otherwise, and notes when the device's thread
    last asked for a block. Shared with AbandonedAudioDevices once the device is left behind, so
    that a thread that does come back later finds it still there. */
class GuardedAudioIODevice::Relay final : public juce::AudioIODeviceCallback
{
public:
    Relay() = default;

    // Device thread.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        // Set before the target is read: detach() then either sees a block in progress, or this
        // block sees no target.
        rendering = true;
        lastBlockMs = juce::Time::getMillisecondCounterHiRes();

        // Once: the same device runs the same thread.
        if (threadId.load (std::memory_order_relaxed) == 0)
            threadId = (pid_t) syscall (SYS_gettid);

        if (auto* t = target.load())
        {
            t->audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
        }
        else
        {
            for (int i = 0; i < numOutputs; ++i)
                if (outputs[i] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[i], numSamples);
        }

        rendering = false;
    }

    // The wrapped device announces its own start when it is started, which is this device's
    // first start: the host's callback hears it from the owner instead, naming the owner.
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}

    // A stop the wrapped device makes by itself (any thread); a stop the owner makes has taken
    // the target already.
    void audioDeviceStopped() override
    {
        if (auto* t = detach())
            t->audioDeviceStopped();
    }

    void audioDeviceError (const juce::String& message) override
    {
        if (auto* t = target.load())
            t->audioDeviceError (message);
    }

    // Owner's thread.
    void attach (juce::AudioIODeviceCallback* newTarget)     { target = newTarget; }

    // Owner's thread, or the wrapped device's when it stops itself. Returns once no block calls
    // the callback that was attached.
    juce::AudioIODeviceCallback* detach()
    {
        auto* old = target.exchange (nullptr);

        while (rendering.load())
            std::this_thread::yield();

        return old;
    }

    double getLastBlockMs() const noexcept          { return lastBlockMs.load(); }
    pid_t getThreadId() const noexcept               { return threadId.load(); }
    void noteStart() noexcept                        { lastBlockMs = juce::Time::getMillisecondCounterHiRes(); }

private:
    std::atomic<juce::AudioIODeviceCallback*> target { nullptr };
    std::atomic<bool> rendering { false };
    std::atomic<double> lastBlockMs { 0.0 };
    std::atomic<pid_t> threadId { 0 };
};

//==============================================================================
GuardedAudioIODevice::GuardedAudioIODevice (std::unique_ptr<juce::AudioIODevice> deviceToWrap, int goneAfterMs)
    : juce::AudioIODevice (deviceToWrap->getName(), deviceToWrap->getTypeName()),
      threadGoneAfterMs (goneAfterMs),
      wrapped (std::move (deviceToWrap)),
      relay (std::make_shared<Relay>())
{
}

GuardedAudioIODevice::~GuardedAudioIODevice()
{
    // The wrapped device goes here only if it was closed; a device left behind went already.
    close();
}

juce::StringArray GuardedAudioIODevice::getOutputChannelNames()   { return wrapped != nullptr ? wrapped->getOutputChannelNames() : juce::StringArray(); }
juce::StringArray GuardedAudioIODevice::getInputChannelNames()    { return wrapped != nullptr ? wrapped->getInputChannelNames() : juce::StringArray(); }
juce::Array<double> GuardedAudioIODevice::getAvailableSampleRates() { return wrapped != nullptr ? wrapped->getAvailableSampleRates() : juce::Array<double>(); }
juce::Array<int> GuardedAudioIODevice::getAvailableBufferSizes()  { return wrapped != nullptr ? wrapped->getAvailableBufferSizes() : juce::Array<int>(); }
int GuardedAudioIODevice::getDefaultBufferSize()                  { return wrapped != nullptr ? wrapped->getDefaultBufferSize() : 0; }

juce::String GuardedAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                         double sampleRate, int bufferSizeSamples)
{
    close();

    if (wrapped == nullptr)
        return abandonedError;

    return wrapped->open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);
}

void GuardedAudioIODevice::close()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stop();

    if (wrapped == nullptr || ! wrappedStarted)
    {
        if (wrapped != nullptr)
            wrapped->close();

        return;
    }

    if (threadCameBack())
    {
        wrapped->close();
        wrappedStarted = false;
        return;
    }

    // Its thread waits in the driver for good: closing would cancel it. The device, the thread
    // and the relay it calls stay as they are.
    abandoned = true;
    abandonedError = "The device's thread did not return; the device was left behind.";
    std::cerr << "The audio device \"" << getName() << "\" (" << getTypeName() << ") did not return from its driver for "
              << threadGoneAfterMs << " ms; it is left behind, not closed." << std::endl;
    AbandonedAudioDevices::keep (std::move (wrapped), std::move (relay));
}

bool GuardedAudioIODevice::threadCameBack()
{
    // A thread that still turns asks for a block within the time its driver may keep it; one
    // that stopped asking since is given the rest of that time. One that has ended is closed
    // at once: nothing waits for it.
    for (;;)
    {
        const auto sinceLastBlock = juce::Time::getMillisecondCounterHiRes() - relay->getLastBlockMs();

        if (sinceLastBlock < 50.0)
            return true;

        if (const auto id = relay->getThreadId(); id != 0 && ! threadExists (id))
            return true;

        if (sinceLastBlock > threadGoneAfterMs)
            return false;

        juce::Thread::sleep (10);
    }
}

bool GuardedAudioIODevice::isOpen()                { return wrapped != nullptr && wrapped->isOpen(); }

void GuardedAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (wrapped == nullptr || callback == nullptr || ! wrapped->isOpen())
        return;

    stop();
    callback->audioDeviceAboutToStart (this);

    // The wrapped device runs from its first start until it is closed.
    if (! wrappedStarted)
    {
        relay->noteStart();
        wrapped->start (relay.get());
        wrappedStarted = true;
    }

    relay->attach (callback);
}

void GuardedAudioIODevice::stop()
{
    if (relay == nullptr)
        return;

    if (auto* old = relay->detach())
        old->audioDeviceStopped();
}

bool GuardedAudioIODevice::isPlaying()
{
    return wrapped != nullptr && wrappedStarted && wrapped->isPlaying();
}

juce::String GuardedAudioIODevice::getLastError()                  { return wrapped != nullptr ? wrapped->getLastError() : abandonedError; }
int GuardedAudioIODevice::getCurrentBufferSizeSamples()            { return wrapped != nullptr ? wrapped->getCurrentBufferSizeSamples() : 0; }
double GuardedAudioIODevice::getCurrentSampleRate()                { return wrapped != nullptr ? wrapped->getCurrentSampleRate() : 0.0; }
int GuardedAudioIODevice::getCurrentBitDepth()                     { return wrapped != nullptr ? wrapped->getCurrentBitDepth() : 0; }
juce::BigInteger GuardedAudioIODevice::getActiveOutputChannels() const { return wrapped != nullptr ? wrapped->getActiveOutputChannels() : juce::BigInteger(); }
juce::BigInteger GuardedAudioIODevice::getActiveInputChannels() const  { return wrapped != nullptr ? wrapped->getActiveInputChannels() : juce::BigInteger(); }
int GuardedAudioIODevice::getOutputLatencyInSamples()              { return wrapped != nullptr ? wrapped->getOutputLatencyInSamples() : 0; }
int GuardedAudioIODevice::getInputLatencyInSamples()               { return wrapped != nullptr ? wrapped->getInputLatencyInSamples() : 0; }
int GuardedAudioIODevice::getXRunCount() const noexcept            { return wrapped != nullptr ? wrapped->getXRunCount() : -1; }
bool GuardedAudioIODevice::hasControlPanel() const                 { return wrapped != nullptr && wrapped->hasControlPanel(); }
bool GuardedAudioIODevice::showControlPanel()                      { return wrapped != nullptr && wrapped->showControlPanel(); }
