// SPDX-License-Identifier: GPL-3.0-or-later
#include "StalledDeviceWatch.h"

#include "InstrumentOverloadWatch.h"

StalledDeviceWatch::StalledDeviceWatch (juce::AudioDeviceManager& managerToWatch, DeviceProgress& playerProgress,
                                        juce::StringArray typeNames, std::function<void()> onStalledToCall)
    : manager (managerToWatch),
      progress (playerProgress),
      watchedTypeNames (std::move (typeNames)),
      onStalled (std::move (onStalledToCall))
{
    JUCE_ASSERT_MESSAGE_THREAD
    manager.addChangeListener (this);
    followDeviceType();
}

StalledDeviceWatch::~StalledDeviceWatch()
{
    stopTimer();
    manager.removeChangeListener (this);
}

void StalledDeviceWatch::changeListenerCallback (juce::ChangeBroadcaster*)
{
    followDeviceType();
}

void StalledDeviceWatch::followDeviceType()
{
    // A device of a watched type, open or closed by this watch's owner for a stall: checked
    // until the manager's device is of another type or none. The window begins afresh at the
    // first check after a start (its count of starts tells).
    const auto watchedType = manager.getCurrentAudioDevice() != nullptr
                          && watchedTypeNames.contains (manager.getCurrentAudioDeviceType());

    if (watchedType && ! isTimerRunning())
        startTimer (checkIntervalMs);
    else if (! watchedType)
        stopTimer();
}

void StalledDeviceWatch::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* device = manager.getCurrentAudioDevice();
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto counts = progress.read();

    // Started and not stopped: a device whose thread failed may read as not playing any more,
    // without stopping.
    const auto watched = device != nullptr && counts.running
                      && watchedTypeNames.contains (manager.getCurrentAudioDeviceType());

    // A new start (or stop) of the device, or a device not watched: the window begins again.
    if (! watched || window.isOfAnotherStart (counts))
    {
        startMs = nowMs;
        window.begin (counts, ProgressWindow::xrunsOf (device), nowMs);
        reported = false;
        return;
    }

    const auto elapsedMs = nowMs - window.startMs;

    if (elapsedMs < stallWindowMs)
        return;

    // No block yet since the start: a first block may be seconds late; the window begins with it.
    if (window.startMs == startMs && counts.blocks == window.counts.blocks && nowMs - startMs < firstBlockGraceMs)
        return;

    const auto xruns = ProgressWindow::xrunsOf (device);
    const auto stalled = isStalled (*device, counts, elapsedMs, xruns);
    ++windowsJudged;
    window.begin (counts, xruns, nowMs);

    if (! stalled)
    {
        // What the device failed in this window was music lost: dropouts.
        progress.judgedPlaying (xruns);
        return;
    }

    if (reported)
        return;

    // Before the device is closed: its stop is counted by this verdict.
    reported = true;
    progress.judgedStalled();
    onStalled();
}

bool StalledDeviceWatch::isStalled (juce::AudioIODevice& device, const DeviceProgress::Counts& counts,
                                    double elapsedMs, int xruns) const
{
    const auto expected = device.getCurrentSampleRate() * elapsedMs / 1000.0;
    const auto played = (double) (counts.frames - window.counts.frames);
    const auto blocks = counts.blocks - window.counts.blocks;
    const auto failed = (juce::int64) (xruns - window.xruns);

    if (expected <= 0.0)
        return false;

    // Nothing played, or far more than the device can: its thread ended, waits for good, or spins.
    if (played <= 0.0 || played > expected * 4.0)
        return true;

    // A device that plays slowly on a loaded machine still plays, failing a block now and then;
    // one whose writes fail nearly every block plays nothing, however fast its thread turns,
    // unless the instrument is what makes every block late: closing the device would not help.
    constexpr juce::int64 fewestFailures = 4;

    if (failed < fewestFailures || failed * 4 < blocks * 3)
        return false;

    const auto load = InstrumentOverloadWatch::loadBetween (window.counts, counts, device.getCurrentSampleRate());
    return ! (load.has_value() && InstrumentOverloadWatch::isOverloaded (*load, false, true));
}
