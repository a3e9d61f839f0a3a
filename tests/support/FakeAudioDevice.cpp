// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeAudioDevice.h"

namespace TestSupport
{
    // The buffer is sized once for outputs by b samples, and each runBlock reuses it.
    FakeAudioDevice::FakeAudioDevice (double r, int b, int outputs)
        : juce::AudioIODevice ("Fake", "Fake"), rate (r), blockSize (b), numOutputs (outputs), output (outputs, b)
    {
    }

    juce::StringArray FakeAudioDevice::getOutputChannelNames()
    {
        if (numOutputs == 2)
            return { "L", "R" };

        juce::StringArray names;

        for (int i = 0; i < numOutputs; ++i)
            names.add ("Output " + juce::String (i + 1));

        return names;
    }

    juce::BigInteger FakeAudioDevice::getActiveOutputChannels() const
    {
        juce::BigInteger active;
        // Sets bits 0 to numOutputs - 1, so two outputs give binary 11 and none gives an empty
        // set.
        active.setRange (0, numOutputs, true);
        return active;
    }

    void FakeAudioDevice::runBlock (juce::AudioIODeviceCallback& callback)
    {
        // The buffer isn't cleared between blocks, so samples the callback leaves unwritten still
        // hold the previous block's values.
        callback.audioDeviceIOCallbackWithContext (nullptr, 0, output.getArrayOfWritePointers(), numOutputs, blockSize, {});
    }
}
