// SPDX-License-Identifier: GPL-3.0-or-later
#include "StuckThreadAudioDevice.h"

#include <pthread.h>
#include <unistd.h>

#include <iostream>
#include <vector>

namespace TestSupport
{
    StuckThreadAudioDevice::StuckThreadAudioDevice (const juce::String& type) : juce::AudioIODevice (deviceName, type) {}

    StuckThreadAudioDevice::~StuckThreadAudioDevice()
    {
        close();
    }

    juce::String StuckThreadAudioDevice::open (const juce::BigInteger&, const juce::BigInteger&, double, int)
    {
        close();

        if (pipe (driverPipe) != 0)
            return "no pipe";

        quit = false;
        ended = false;
        thread = std::thread ([this] { run(); });
        return {};
    }

    void StuckThreadAudioDevice::close()
    {
        stop();

        if (! thread.joinable())
            return;

        // As the framework's ALSA device closes: the thread is asked to end and waited for; one
        // that does not end in time is cancelled.
        quit = true;

        for (int i = 0; i < 100 && ! ended; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        if (! ended)
        {
            std::cerr << "!! killing thread by force !!" << std::endl;
            pthread_cancel (thread.native_handle());
        }

        thread.join();
        ::close (driverPipe[0]);
        ::close (driverPipe[1]);
    }

    void StuckThreadAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
    {
        stop();

        if (newCallback == nullptr)
            return;

        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }

    void StuckThreadAudioDevice::stop()
    {
        // The thread takes the callback under no lock of its own: it is only ever asked while
        // the thread is in its driver or between blocks in the tests that use this device.
        if (auto* old = callback.exchange (nullptr))
            old->audioDeviceStopped();
    }

    void StuckThreadAudioDevice::run()
    {
        // Plain storage: a thread left in its driver keeps it for good, and the framework would
        // count one of its buffers as leaked at exit.
        std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
        float* const outputs[] { left.data(), right.data() };
        constexpr auto period = std::chrono::microseconds (blockSize * 1000000 / 48000);

        while (! quit && ! endSoon)
        {
            if (stuck)
            {
                // In the driver for good: nothing is ever written to the pipe.
                char byte;
                [[maybe_unused]] const auto got = ::read (driverPipe[0], &byte, 1);
                continue;
            }

            std::this_thread::sleep_for (period);

            if (auto* target = callback.load())
                target->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, blockSize, {});
        }

        ended = true;
    }

    juce::AudioIODevice* StuckThreadAudioDeviceType::createDevice (const juce::String& output, const juce::String&)
    {
        if (output != StuckThreadAudioDevice::deviceName)
            return nullptr;

        auto* device = new StuckThreadAudioDevice (getTypeName());

        if (lastMade != nullptr)
            *lastMade = device;

        return device;
    }
}
