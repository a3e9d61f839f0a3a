// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerNotices.h"

PlayerNotices::PlayerNotices (const TavimorPluginProcessorPlayer& playerToWatch, HostNotices& noticesToTell)
    : PlayerNotices (playerToWatch, noticesToTell, productTimes)
{
}

PlayerNotices::PlayerNotices (const TavimorPluginProcessorPlayer& playerToWatch, HostNotices& noticesToTell,
                              Times timesToKeep)
    : player (playerToWatch),
      notices (noticesToTell),
      times (timesToKeep),
      dropouts (HostNotices::Kind::dropouts, &describeDropouts),
      lostMidi (HostNotices::Kind::midiLost, &describeLostMidi),
      nonFiniteBlocks (HostNotices::Kind::nonFiniteOutput, [] (std::uint64_t) { return describeNonFiniteOutput(); })
{
    check();
    startTimer (checkIntervalMs);
}

PlayerNotices::~PlayerNotices()
{
    stopTimer();
}

juce::String PlayerNotices::describeDropouts (std::uint64_t count)
{
    return juce::String (count) + (count == 1 ? " dropout" : " dropouts")
         + " while playing: a larger buffer in \"Options\" may help.";
}

juce::String PlayerNotices::describeLostMidi (std::uint64_t count)
{
    return juce::String (count) + (count == 1 ? " MIDI message was" : " MIDI messages were")
         + " lost on the way to the instrument.";
}

juce::String PlayerNotices::describeNonFiniteOutput()
{
    return "The instrument wrote samples that are not numbers; they are played as silence.";
}

juce::String PlayerNotices::describeNormalPriority()
{
    return "Audio plays at normal priority, so other programs can make it drop out: "
           "see \"Real-time audio\" in the README to allow real-time.";
}

void PlayerNotices::timerCallback()
{
    check();
}

void PlayerNotices::check()
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto progress = player.getDeviceProgress().read();

    if (progress.startsAndStops != startSeen)
    {
        startSeen = progress.startsAndStops;
        startMs = nowMs;
    }

    // A dropout is told once the device has played on after it for a whole check: the last
    // blocks of a device that is going away (its server stopped) under-run too, and that device
    // is told of as lost instead, once the stall watch or the device itself has said so.
    const auto playing = progress.running && nowMs - startMs >= times.startGraceMs;
    const auto dropoutsNow = player.getNumDropouts();

    if (playing)
        dropouts.update (dropoutsTwoChecksAgo, nowMs, times.quietMs, notices);
    else
        dropouts.update (dropoutsNow, nowMs, times.quietMs, notices, false);

    dropoutsTwoChecksAgo = playing ? dropoutsOneCheckAgo : dropoutsNow;
    dropoutsOneCheckAgo = dropoutsNow;

    lostMidi.update (player.getNumDroppedMidiMessages(), nowMs, times.quietMs, notices);
    nonFiniteBlocks.update (player.getNumNonFiniteBlocks(), nowMs, times.quietMs, notices);

    if (player.getRealtimeOutcome() == RealtimeAudioThread::Outcome::refused)
        notices.show (HostNotices::Kind::normalPriority, describeNormalPriority());
    else
        notices.hide (HostNotices::Kind::normalPriority);
}

//==============================================================================
PlayerNotices::Burst::Burst (HostNotices::Kind kindToShow, juce::String (*describeCount) (std::uint64_t))
    : kind (kindToShow), describe (describeCount)
{
}

void PlayerNotices::Burst::update (std::uint64_t total, double nowMs, int quiet, HostNotices& notices, bool tellGrowth)
{
    // What was counted before this watch began is not news.
    const auto growth = seen.has_value() && total > *seen ? total - *seen : 0;
    seen = total;

    if (growth > 0 && ! tellGrowth)
    {
        // Not to be told: the burst being shown does not count it either.
        burstStart += growth;
    }
    else if (growth > 0)
    {
        if (! shown)
            burstStart = total - growth;

        shown = true;
        lastGrowthMs = nowMs;
        notices.show (kind, describe (total - burstStart));
    }
    else if (shown && nowMs - lastGrowthMs >= quiet)
    {
        shown = false;
        notices.hide (kind);
    }
}
