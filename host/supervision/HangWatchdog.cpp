// SPDX-License-Identifier: GPL-3.0-or-later
#include "HangWatchdog.h"

#include "host/player/DeviceProgress.h"

HangWatchdog::HangWatchdog (const DeviceProgress& progressToWatch)
    : HangWatchdog (progressToWatch, Limits(), [] (SupervisionProtocol::Thread thread) { CrashReporter::reportHang (thread); })
{
}

HangWatchdog::HangWatchdog (const DeviceProgress& progressToWatch, Limits limitsToKeep, HangAction action)
    : juce::Thread ("Hang watchdog"),
      progress (progressToWatch),
      limits (limitsToKeep),
      onHang (std::move (action)),
      heartbeatIntervalMs (juce::jmax (10, limits.messageMs / 10)),
      checkIntervalMs (juce::jmax (10, juce::jmin (limits.audioMs, limits.messageMs) / 10))
{
    startThread();
}

HangWatchdog::~HangWatchdog()
{
    armed.store (false);
    stopThread (-1);
    stopTimer();
}

void HangWatchdog::arm()
{
    JUCE_ASSERT_MESSAGE_THREAD
    heartbeat.fetch_add (1);
    armed.store (true);
    startTimer (heartbeatIntervalMs);
    notify();
}

void HangWatchdog::disarm()
{
    JUCE_ASSERT_MESSAGE_THREAD
    armed.store (false);
    stopTimer();
}

void HangWatchdog::timerCallback()
{
    heartbeat.fetch_add (1);
}

void HangWatchdog::run()
{
    using Protocol = SupervisionProtocol::Thread;

    auto lastBlock = progress.read().blocksStarted;
    auto lastHeartbeat = heartbeat.load();
    auto blockSince = juce::Time::getMillisecondCounterHiRes();
    auto overlapSince = blockSince;
    auto heartbeatSince = blockSince;

    while (! threadShouldExit())
    {
        // Disarmed, nothing is watched until arm() wakes the thread.
        wait (armed.load() ? checkIntervalMs : -1);

        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto counts = progress.read();
        const auto beat = heartbeat.load();

        // Every change restarts its clock; so does being disarmed, so that arming never finds an
        // old count standing still.
        if (! armed.load() || counts.blocksStarted != lastBlock || counts.blocks == counts.blocksStarted)
        {
            lastBlock = counts.blocksStarted;
            blockSince = now;
        }

        // Two blocks in flight at once: a device thread left behind in a block that never returns
        // while another device plays on (one device thread has one block at a time), however
        // often the new one's blocks change the counts.
        if (! armed.load() || counts.blocksStarted - counts.blocks < 2)
            overlapSince = now;

        if (! armed.load() || beat != lastHeartbeat)
        {
            lastHeartbeat = beat;
            heartbeatSince = now;
        }

        const auto audioHung = now - blockSince >= limits.audioMs || now - overlapSince >= limits.audioMs;

        if (audioHung || now - heartbeatSince >= limits.messageMs)
        {
            // Told once; the product's action does not come back.
            armed.store (false);
            onHang (audioHung ? Protocol::audio : Protocol::message);
        }
    }
}
