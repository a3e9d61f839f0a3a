// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeAudioDevice.h"

namespace TestSupport
{
    FakeAudioDevice::FakeAudioDevice (double r, int b)
        : juce::AudioIODevice ("Fake", "Fake"), rate (r), blockSize (b), output (2, b)
    {
    }

    void FakeAudioDevice::runBlock (juce::AudioIODeviceCallback& callback)
    {
        callback.audioDeviceIOCallbackWithContext (nullptr, 0, output.getArrayOfWritePointers(), 2, blockSize, {});
    }
}
