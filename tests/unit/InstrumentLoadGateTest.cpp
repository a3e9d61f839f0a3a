// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/instrument/InstrumentLoadGate.h"
#include "support/KernelThreadNames.h"
#include "support/MessageLoop.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>

TEST (InstrumentLoadGate, letsTheInstrumentInOnceItsTrialRunHasEndedUnlessItCrashedThere)
{
    using Decision = InstrumentLoadGate::Decision;

    struct Case
    {
        const char* name;
        juce::File checkProgram;
        const char* instrument;
        Decision expected;
        const char* refusal;   // part of what the user is told; null: nothing
    };

    const auto noProgram = juce::File ("/nonexistent/FenlowInstrumentCheck");
    const auto program = InstrumentCheck::findCheckProgram();
    // Without the check program the crashing case would be judged like the first case, with no
    // trial at all, so the test stops here.
    ASSERT_TRUE (program.existsAsFile());

    const Case cases[] = {
        { "no check program: loaded as ever, at once", noProgram, "FenlowStandIn.so", Decision::load, nullptr },
        { "a healthy instrument",                      program,   "FenlowStandIn.so", Decision::load, nullptr },
        { "one that crashes while loading",            program,   "FenlowStandInCrashInEntry.so", Decision::refuse,
          "crashed while loading, at the stage of loading the file (SIGSEGV)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto instrument = TestSupport::builtPlugin (c.instrument);
        InstrumentLoadGate gate (c.checkProgram, instrument, 20000);

        bool calledBack = false;
        auto decision = gate.decide ([&] { calledBack = true; });

        // The branch below accepts wait as a first answer, so the promise of an immediate answer
        // needs its own check.
        if (c.checkProgram == noProgram)
        {
            EXPECT_NE (decision, Decision::wait);
        }

        if (decision == Decision::wait)
        {
            EXPECT_TRUE (gate.isWaiting());
            EXPECT_FALSE (calledBack) << "never from inside decide";
            ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return calledBack; }, 60000));
            decision = gate.decide ([] {});
        }

        EXPECT_FALSE (gate.isWaiting());
        EXPECT_EQ (decision, c.expected);

        // With no refusal expected this is an empty string, which any text contains, so the
        // isEmpty check is the one that counts for those cases.
        const auto expectedRefusal = c.refusal != nullptr ? instrument.getFullPathName() + " " + c.refusal : juce::String();
        EXPECT_EQ (gate.getRefusal().contains (expectedRefusal), true) << gate.getRefusal();
        EXPECT_EQ (gate.getRefusal().isEmpty(), c.refusal == nullptr);
    }
}

TEST (InstrumentLoadGate, anUnchangedInstrumentThatPassedIsLetInUntriedAndAChangedOneOrCheckIsTriedAgain)
{
    using Decision = InstrumentLoadGate::Decision;

    // The process ID keeps test processes that run side by side out of each other's folders;
    // leftovers under the same ID are cleared first.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("fenlow-verdicts-" + juce::String (getpid()));
    scratch.deleteRecursively();
    const auto verdictFolder = scratch.getChildFile ("cache");
    const auto instrument = scratch.getChildFile ("vst").getChildFile ("Fenlow.so");
    const auto checkProgram = scratch.getChildFile ("bin").getChildFile ("FenlowInstrumentCheck");
    instrument.getParentDirectory().createDirectory();
    checkProgram.getParentDirectory().createDirectory();
    // The cases alter times and sizes, so they work on copies and leave the built files alone.
    ASSERT_TRUE (TestSupport::builtPlugin ("FenlowStandIn.so").copyFileTo (instrument));
    ASSERT_TRUE (InstrumentCheck::findCheckProgram().copyFileTo (checkProgram));
    checkProgram.setExecutePermission (true);

    // The stand-in writes what it sees in a trial run here: the file is there when it was tried.
    const auto probe = scratch.getChildFile ("probe.log");
    const juce::File trialProbe (probe.getFullPathName() + ".check");
    // The check program inherits the environment when it is launched, so this must be set before
    // the first gate decides.
    setenv ("FENLOW_STANDIN_PROBE", probe.getFullPathName().toRawUTF8(), 1);

    // Two seconds still show on a file system that keeps times to the whole second.
    const auto later = [] (const juce::File& f) { f.setLastModificationTime (f.getLastModificationTime() + juce::RelativeTime::seconds (2)); };
    const auto nothing = [] {};

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool tried;
    };

    // Declared outside the cases so that the gate made by the last one is still alive while the
    // loop's own gate decides.
    std::unique_ptr<InstrumentLoadGate> running;

    // The order matters: each case starts from the files and verdicts the previous one left.
    // "unchanged" goes untried because the first start passed.
    const Case cases[] = {
        { "the first start",                        nothing, true },
        { "unchanged",                              nothing, false },
        { "a new modification time",                [&] { later (instrument); }, true },
        { "unchanged again",                        nothing, false },
        { "another size, the same modification time", [&]
          {
              // Appending moves the modification time, so it is put back and the one extra byte is
              // the sole difference.
              const auto time = instrument.getLastModificationTime();
              instrument.appendData ("\0", 1);
              instrument.setLastModificationTime (time);
          }, true },
        { "another check program (another version of the host)", [&] { later (checkProgram); }, true },
        { "another copy of the host has it loaded meanwhile", [&]
          {
              running = std::make_unique<InstrumentLoadGate> (checkProgram, instrument, 20000, verdictFolder);
              ASSERT_EQ (running->decide ([] {}), Decision::load);
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.change();
        // Deleted after the change and before the gate decides, so the file's presence speaks for
        // this gate alone, even when the change ran a gate of its own.
        trialProbe.deleteFile();

        InstrumentLoadGate gate (checkProgram, instrument, 20000, verdictFolder);
        bool calledBack = false;
        auto decision = gate.decide ([&] { calledBack = true; });

        if (decision == Decision::wait)
        {
            ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return calledBack; }, 60000));
            decision = gate.decide ([] {});
        }

        EXPECT_EQ (decision, Decision::load);
        EXPECT_EQ (trialProbe.existsAsFile(), c.tried);
    }

    running.reset();
    unsetenv ("FENLOW_STANDIN_PROBE");
    scratch.deleteRecursively();
}

TEST (InstrumentLoadGate, namesTheThreadThatWatchesTheTrialRunSoThatDiagnosticsShowIt)
{
    // The kernel keeps 15 characters of a name and refuses a longer one whole. An instrument
    // that hangs keeps the thread waiting while the names are read; the gate ends the trial.
    const auto program = InstrumentCheck::findCheckProgram();
    ASSERT_TRUE (program.existsAsFile());
    InstrumentLoadGate gate (program, TestSupport::builtPlugin ("FenlowStandInHangOnOpen.so"), 20000);

    bool calledBack = false;
    ASSERT_EQ (gate.decide ([&] { calledBack = true; }), InstrumentLoadGate::Decision::wait);

    juce::StringArray seen;
    // The condition also collects: names from successive polls are merged, so a thread seen in one
    // poll counts. "Trial run watch" is exactly 15 characters, the longest name that fits.
    TestSupport::runLoopUntil ([&]
    {
        seen.mergeArray (TestSupport::kernelThreadNames());
        return calledBack || seen.contains ("Trial run watch");
    });

    EXPECT_TRUE (seen.contains ("Trial run watch")) << seen.joinIntoString (", ");
    EXPECT_FALSE (calledBack) << "the trial ended before its thread was seen";
}
