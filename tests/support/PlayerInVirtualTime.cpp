// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerInVirtualTime.h"

namespace TestSupport
{
    PlayerInVirtualTime::PlayerInVirtualTime (double rate, int blockSize)
        : device (rate, blockSize)
    {
        // The lambda captures nothing because seconds is static, so players share one clock and
        // its value carries over from one to the next.
        player.stampClock = [] () noexcept { return seconds; };
        player.audioDeviceAboutToStart (&device);
        player.setProcessor (&processor);
    }

    PlayerInVirtualTime::~PlayerInVirtualTime()
    {
        player.setProcessor (nullptr);
        player.audioDeviceStopped();
    }
}
