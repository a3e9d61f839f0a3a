// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CrashReporter.h"
#include "SupervisionProtocol.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

class DeviceProgress;

//==============================================================================
/**
    Counts a stuck instrument as a crashed one: while the instrument plays (armed), an audio block
    that has not returned for SupervisionProtocol::audioHangMs, or a message thread that has not
    come back to its loop for messageHangMs, ends the process through CrashReporter::reportHang,
    and the supervisor starts the host again as after a crash. A late block that returns, however
    late, is no hang: the limits are seconds, where a heavy instrument's slowest block takes a
    fraction of one.

    The watchdog's own thread reads the player's progress counts and a heartbeat that a timer on
    the message thread advances; it takes no lock and calls nothing of the framework's but its
    own sleep. The timer beats and the thread looks a tenth of a limit apart, and only while
    armed: a host with nothing playing is not woken for them. Owned by the supervised life;
    constructor, destructor, arm and disarm on the message thread.
*/
class HangWatchdog final : private juce::Thread,
                           private juce::Timer
{
public:
    struct Limits
    {
        int audioMs = SupervisionProtocol::audioHangMs;
        int messageMs = SupervisionProtocol::messageHangMs;
    };

    using HangAction = std::function<void (SupervisionProtocol::Thread)>;

    /** Watches `progressToWatch` with the product's limits; a hang ends the process
        (CrashReporter::reportHang). */
    explicit HangWatchdog (const DeviceProgress& progressToWatch);

    /** The same with other limits and another action, called on the watchdog's thread, once
        (tests). */
    HangWatchdog (const DeviceProgress& progressToWatch, Limits limits, HangAction onHang);
    ~HangWatchdog() override;

    /** From when the instrument plays until it is let go of; a quit disarms it first. */
    void arm();
    void disarm();

    bool isArmed() const noexcept    { return armed.load(); }

private:
    void run() override;
    void timerCallback() override;

    const DeviceProgress& progress;
    const Limits limits;
    const HangAction onHang;
    std::atomic<bool> armed { false };
    std::atomic<juce::uint32> heartbeat { 0 };
    static_assert (std::atomic<juce::uint32>::is_always_lock_free);

    const int heartbeatIntervalMs;
    const int checkIntervalMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HangWatchdog)
};
