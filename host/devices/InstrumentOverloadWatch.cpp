// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentOverloadWatch.h"

#include <iostream>

namespace
{
    // At or above the period the instrument cannot keep up, however the device is driven. A
    // device that under-runs while the instrument takes most of the period is overloaded too:
    // the device's own work and the rest of the machine need the remainder. Below the lower
    // share, the instrument keeps up with room to spare, and a notice goes.
    constexpr double overloadedShare = 1.0;
    constexpr double overloadedShareWithUnderruns = 0.8;
    constexpr double keepsUpShare = 0.9;
}

InstrumentOverloadWatch::InstrumentOverloadWatch (juce::AudioDeviceManager& managerToWatch,
                                                  const DeviceProgress& playerProgress, HostNotices& noticesToTell)
    : manager (managerToWatch), progress (playerProgress), notices (noticesToTell)
{
    startTimer (checkIntervalMs);
}

InstrumentOverloadWatch::~InstrumentOverloadWatch()
{
    stopTimer();
}

std::optional<InstrumentOverloadWatch::Load> InstrumentOverloadWatch::loadBetween (const DeviceProgress::Counts& from,
                                                                                   const DeviceProgress::Counts& to,
                                                                                   double sampleRate)
{
    const auto blocks = to.blocks - from.blocks;
    const auto frames = to.frames - from.frames;

    if (blocks <= 0 || frames <= 0 || sampleRate <= 0.0)
        return std::nullopt;

    return Load { (double) (to.busyNanoseconds - from.busyNanoseconds) * 1.0e-6 / (double) blocks,
                  (double) frames * 1000.0 / sampleRate / (double) blocks };
}

bool InstrumentOverloadWatch::isOverloaded (const Load& load, bool wasOverloaded, bool deviceUnderran) noexcept
{
    const auto share = load.share();

    if (share >= overloadedShare || (deviceUnderran && share >= overloadedShareWithUnderruns))
        return true;

    return wasOverloaded && share >= keepsUpShare;
}

juce::String InstrumentOverloadWatch::describe (const Load& load)
{
    return "The instrument needs " + juce::String (load.busyMsPerBlock, 1) + " ms for each "
         + juce::String (load.periodMsPerBlock, 1) + " ms block: choose a larger buffer in \"Options\".";
}

void InstrumentOverloadWatch::timerCallback()
{
    auto* device = manager.getCurrentAudioDevice();
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto counts = progress.read();

    // A device that stopped or started afresh has a new block size, or none: the judgement of the
    // old one does not carry over.
    if (device == nullptr || ! counts.running || window.isOfAnotherStart (counts))
    {
        window.begin (counts, ProgressWindow::xrunsOf (device), nowMs);

        if (std::exchange (overloaded, false))
            notices.hide (HostNotices::Kind::overload);

        return;
    }

    if (nowMs - window.startMs < windowMs)
        return;

    const auto xruns = ProgressWindow::xrunsOf (device);
    const auto underran = xruns > window.xruns;
    const auto load = loadBetween (window.counts, counts, device->getCurrentSampleRate());
    window.begin (counts, xruns, nowMs);

    // No block in a whole window is the stall watch's to judge, not this watch's.
    if (! load.has_value())
        return;

    ++windowsJudged;
    const auto wasOverloaded = overloaded;
    overloaded = isOverloaded (*load, wasOverloaded, underran);

    if (overloaded)
    {
        const auto text = describe (*load);

        if (! wasOverloaded)
            std::cerr << "FenlowHost: " << text << std::endl;

        notices.show (HostNotices::Kind::overload, text);
    }
    else if (wasOverloaded)
    {
        notices.hide (HostNotices::Kind::overload);
    }
}
