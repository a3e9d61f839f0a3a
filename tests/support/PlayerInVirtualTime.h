// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeAudioDevice.h"
#include "RecordingProcessor.h"
#include "host/player/TavimorPluginProcessorPlayer.h"

#include <memory>

namespace TestSupport
{
    /** The player on a device that the caller clocks by hand, with a system clock that the
        caller moves on (`seconds`), playing a plug-in that records what it hears. */
    class PlayerInVirtualTime final
    {
    public:
        PlayerInVirtualTime (double rate, int blockSize);
        ~PlayerInVirtualTime();

        static inline double seconds = 0.0;

        FakeAudioDevice device;
        std::shared_ptr<ProcessorLog> log = std::make_shared<ProcessorLog>();
        RecordingProcessor processor { log };
        TavimorPluginProcessorPlayer player;

        JUCE_DECLARE_NON_COPYABLE (PlayerInVirtualTime)
    };
}
