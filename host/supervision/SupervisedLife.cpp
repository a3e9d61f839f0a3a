// SPDX-License-Identifier: GPL-3.0-or-later
#include "SupervisedLife.h"

#include "host/instrument/InstrumentCheck.h"
#include "host/player/DeviceProgress.h"

#include <sys/socket.h>

namespace
{
    namespace Protocol = SupervisionProtocol;
    using Start = Protocol::LifeHandOver::Start;

    // The phrase finishes "at the stage of ..." in describeRefusal, so each one must read as a
    // noun there; the message thread is put to the user as the instrument's editor.
    juce::String stageOf (Protocol::Thread thread)
    {
        switch (thread)
        {
            case Protocol::Thread::audio:   return "processing";
            case Protocol::Thread::message: return "its editor";
            case Protocol::Thread::other:   return "a thread of its own";
        }

        // Reached only by a value outside the three enumerators. With no default case, a compiler
        // that checks switches can point out a newly added one.
        return {};
    }

    // Gives a predicate without its subject, which describeRestart puts in front.
    juce::String whatHappened (const Protocol::Ending& ending)
    {
        // Asked before the signal, because a hang also ends the process by a signal (SIGABRT) and
        // would otherwise read as a crash. The limits are divided as integers: 5000 ms reads "5
        // seconds".
        if (ending.hung)
            return ending.thread == Protocol::Thread::audio
                       ? "stopped answering while playing (no sound for " + juce::String (Protocol::audioHangMs / 1000) + " seconds)"
                       : "stopped answering while playing (no answer for " + juce::String (Protocol::messageHangMs / 1000) + " seconds)";

        return "crashed while playing (" + InstrumentCheck::signalName (ending.signal) + ")";
    }
}

SupervisedLife::SupervisedLife (const Protocol::LifeHandOver& given)
    : handOver (given)
{
    // Without a descriptor crashReporter stays null, which instrumentPlays takes as the sign to
    // start no watchdog either.
    if (handOver.reportDescriptor >= 0)
        crashReporter = std::make_unique<CrashReporter> (handOver.reportDescriptor);
}

SupervisedLife::~SupervisedLife()
{
    // The watchdog's thread stops before the handlers it would end the process through go.
    watchdog.reset();
    crashReporter.reset();
}

bool SupervisedLife::mayLoadInstrument() const noexcept
{
    return handOver.start != Start::afterRepeatedCrash;
}

bool SupervisedLife::isRestart() const noexcept
{
    return handOver.start == Start::afterCrash || handOver.start == Start::afterRepeatedCrash;
}

juce::String SupervisedLife::describeRestart() const
{
    // A repeated crash gets no line here although isRestart() is true for it: describeRefusal has
    // the text for that case.
    if (handOver.start != Start::afterCrash)
        return {};

    const auto& ending = handOver.previousEnding;
    // A hang is put down to the instrument even when inInstrument is false. A SIGSEGV outside its
    // code, with no hang, gives "The host crashed while playing (SIGSEGV) and was started again."
    return juce::String (ending.inInstrument || ending.hung ? "The instrument " : "The host ")
         + whatHappened (ending) + " and was started again.";
}

juce::String SupervisedLife::describeRefusal (const juce::String& instrumentPath) const
{
    // Only the latest ending is handed over, so the thread and reason below are those of the
    // second failure.
    const auto& ending = handOver.previousEnding;
    const auto what = ending.hung ? juce::String ("stopped answering") : juce::String ("crashed");
    const auto why = ending.hung ? (ending.thread == Protocol::Thread::audio ? "no sound for 5 seconds" : "no answer for 10 seconds")
                                 : InstrumentCheck::signalName (ending.signal);
    const auto who = ending.inInstrument || ending.hung ? "The instrument at " + instrumentPath + " "
                                                        : "The host, playing the instrument at " + instrumentPath + ", ";

    return who + what + " twice while playing, at the stage of " + stageOf (ending.thread) + " (" + why
         + "), the second time within " + juce::String (Protocol::crashLoopWindowMs / 1000) + " seconds of being started again.\n\n"
         + "So it was not loaded this time, and the host goes on without it. The next start tries it again.";
}

void SupervisedLife::windowMoved (juce::Point<int> topLeft)
{
    JUCE_ASSERT_MESSAGE_THREAD
    sendLine (juce::String (Protocol::windowWord) + " " + juce::String (topLeft.x) + " " + juce::String (topLeft.y));
}

void SupervisedLife::quitting()
{
    JUCE_ASSERT_MESSAGE_THREAD
    sendLine (Protocol::quittingWord);
}

void SupervisedLife::tempoChanged (double bpm)
{
    // Six decimals are sent: 120.5 goes out as "tempo 120.500000".
    JUCE_ASSERT_MESSAGE_THREAD
    sendLine (juce::String (Protocol::tempoWord) + " " + juce::String (bpm, 6));
}

void SupervisedLife::instrumentPlays (const DeviceProgress& progress, const juce::File& instrumentFile)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (crashReporter == nullptr)
        return;

    // The crash handler learns the audio thread and the instrument's code before the watchdog is
    // armed, so that a hang or crash from then on can be attributed.
    crashReporter->setAudioProgress (&progress);
    crashReporter->instrumentLoaded (instrumentFile);

    watchdog = std::make_unique<HangWatchdog> (progress);
    watchdog->arm();
    // Sent last: until the supervisor has this line, a crash does not count as one while playing.
    sendLine (Protocol::playingWord);
}

void SupervisedLife::instrumentGoes()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The watchdog reads the player's counts, which may go once the instrument has gone.
    watchdog.reset();

    if (crashReporter != nullptr)
    {
        // Undoes what instrumentPlays recorded, so the handler keeps neither the addresses of
        // unloaded code nor a pointer to progress that may go.
        crashReporter->instrumentReleased();
        crashReporter->setAudioProgress (nullptr);
    }
}

void SupervisedLife::sendLine (const juce::String& line) const
{
    if (handOver.reportDescriptor < 0)
        return;

    const auto text = (line + "\n").toStdString();
    // A failed send is ignored: the host plays on and that report is lost.
    [[maybe_unused]] const auto written = ::send (handOver.reportDescriptor, text.data(), text.size(), MSG_NOSIGNAL);
}
