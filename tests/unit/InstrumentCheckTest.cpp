// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/instrument/InstrumentCheck.h"
#include "support/MessageLoop.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <unistd.h>

// Outcomes by name in a failure's message.
static std::ostream& operator<< (std::ostream& out, InstrumentCheck::Verdict::Outcome outcome)
{
    using O = InstrumentCheck::Verdict::Outcome;
    // Indexed by the enumerator's value, so the names must stay in the order the outcomes are
    // declared in. The assertion below compares only the count, up to tookTooLong; two names
    // swapped would still compile and mislabel failures.
    const char* names[] = { "passed", "notAnInstrument", "notChecked", "crashed", "ended", "stoppedAnswering", "tookTooLong" };
    static_assert (std::size (names) == (size_t) O::tookTooLong + 1);
    return out << names[(int) outcome];
}

namespace InstrumentCheckProtocol
{
    // Declared in this namespace, not at file scope, so that argument-dependent lookup finds it
    // from inside googletest's printing templates.
    static std::ostream& operator<< (std::ostream& out, Stage stage)
    {
        return out << stageWord (stage);
    }
}

namespace
{
    using Outcome = InstrumentCheck::Verdict::Outcome;
    using Stage = InstrumentCheck::Stage;

    // A folder of this test's own for scripts standing in for the check program and for the
    // process ids the processes they start write down.
    juce::File scratchFolder()
    {
        // The process id in the name keeps test processes running side by side out of each other's
        // files. Repeated calls within one process give the same folder.
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("fenlow-instrument-check-" + juce::String (::getpid()));
        folder.createDirectory();
        return folder;
    }

    juce::File writeScript (const juce::String& name, const juce::String& body)
    {
        const auto script = scratchFolder().getChildFile (name);
        // No byte order mark and bare line feeds: the kernel needs "#!" as the first two bytes,
        // and a carriage return would count as part of the interpreter's name.
        script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
        script.setExecutePermission (true);
        return script;
    }

    // A process that has ended, or has ended and waits for its parent to collect it.
    bool processIsGone (pid_t pid)
    {
        // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie
        // still answers it, hence the look at its state below.
        if (::kill (pid, 0) != 0)
            return true;

        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        // The state letter follows the command name, which is in parentheses and may itself hold
        // spaces or parentheses, so the text is cut at the last one: "4242 (sleep) Z 1" leaves "Z
        // 1".
        return stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z");
    }

    std::vector<pid_t> pidsIn (const juce::File& file)
    {
        std::vector<pid_t> pids;
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        // Blank lines are skipped because they would parse as 0, and kill with pid 0 signals the
        // caller's whole process group, here the test itself.
        for (const auto& line : lines)
            if (line.trim().isNotEmpty())
                pids.push_back ((pid_t) line.getIntValue());

        return pids;
    }

    struct Run
    {
        InstrumentCheck::Verdict verdict;
        double seconds = 0;
    };

    Run runCheck (const juce::File& program, const juce::File& instrument, int timeoutMs, int ceilingMs)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        InstrumentCheck check (program, instrument, timeoutMs, ceilingMs);
        bool ended = false;
        check.onVerdict ([&] { ended = true; });
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. If no verdict
        // comes in two minutes, the test is marked failed here and a default verdict is returned.
        EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return ended; }, 120000));
        return { check.getVerdict().value_or (InstrumentCheck::Verdict {}),
                 (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 };
    }
}

TEST (InstrumentCheck, judgesByWhatTheInstrumentGetsOnWithAndEndsAtTheCheckProcessWhateverItLeftBehind)
{
    const auto checkProgram = InstrumentCheck::findCheckProgram();
    ASSERT_TRUE (checkProgram.existsAsFile());

    const auto pidFile = scratchFolder().getChildFile ("started.pids");
    const auto probe = scratchFolder().getChildFile ("probe.log");
    const auto helperPids = juce::File (probe.getFullPathName() + ".check.helpers");
    setenv ("FENLOW_STANDIN_PROBE", probe.getFullPathName().toRawUTF8(), 1);

    // Only echo's output is redirected, so the background sleep inherits descriptor 3 and keeps
    // the report pipe open for up to 60 s after the script exits. Waiting for end of file on the
    // pipe would take that long.
    const auto startsAndPasses = writeScript ("starts-and-passes",
        "sleep 60 & echo $! >> '" + pidFile.getFullPathName() + "'\n"
        "echo 'stage closing' >&3\necho passed >&3\nexit 0");
    // Reports one stage and then nothing more. The recorded process is the background sleep, not
    // the script itself, so its end shows that the whole group was stopped; at 300 s it cannot run
    // out by itself during the wait for it.
    const auto startsAndHangs = writeScript ("starts-and-hangs",
        "sleep 300 & echo $! >> '" + pidFile.getFullPathName() + "'\n"
        "echo 'stage opening' >&3\nexec sleep 300");

    struct Case
    {
        const char* name;
        juce::File program;
        const char* instrument;
        int timeoutMs, ceilingMs;
        Outcome expected;
        Stage stage;
        juce::File startedPids;   // what the run left behind (or was to leave, when given up on)
        // Whether the recorded process must still be alive when the verdict arrives, or must be
        // gone soon after. Read only where startedPids is set.
        bool leftRunning;
    };

    constexpr int product = HostConstants::instrumentCheckTimeoutMs, ceiling = HostConstants::instrumentCheckCeilingMs;

    // The two limits are told apart by one instrument: its 4 s load outlasts the 1500 ms limit yet
    // passes, because progress is reported, but with a ceiling of 2500 ms it is refused as
    // tookTooLong. The 3 s sleep reports nothing and runs into the 1500 ms limit instead.
    const Case cases[] = {
        { "a check that passed and ended while a process it started holds its report pipe: judged at once",
          startsAndPasses, "FenlowStandIn.so", product, ceiling, Outcome::passed, Stage::closing, pidFile, true },
        { "an instrument that starts a helper process, which holds all it inherited: judged at once",
          checkProgram, "FenlowStandInStartsHelper.so", product, ceiling, Outcome::passed, Stage::closing, helperPids, true },
        { "an instrument that loads samples for 4 s, with 1.5 s allowed without progress: passed",
          checkProgram, "FenlowStandInLoads4s.so", 1500, ceiling, Outcome::passed, Stage::closing, {}, false },
        { "an instrument that sleeps 3 s in each open: no progress, refused",
          checkProgram, "FenlowStandInSlowOpen.so", 1500, ceiling, Outcome::stoppedAnswering, Stage::opening, {}, false },
        { "an instrument still loading at the ceiling: refused",
          checkProgram, "FenlowStandInLoads4s.so", 1500, 2500, Outcome::tookTooLong, Stage::opening, {}, false },
        { "a check given up on: ended with every process in its group",
          startsAndHangs, "FenlowStandIn.so", 1000, ceiling, Outcome::stoppedAnswering, Stage::opening, pidFile, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The scripts append, and the first and last rows share this file. Without the deletion
        // the last row would find two ids and fail the count below.
        pidFile.deleteFile();
        helperPids.deleteFile();

        const auto run = runCheck (c.program, TestSupport::builtPlugin (c.instrument), c.timeoutMs, c.ceilingMs);
        EXPECT_EQ (run.verdict.outcome, c.expected) << "after " << run.seconds << " s";
        EXPECT_EQ (run.verdict.stage, c.stage);

        if (c.startedPids != juce::File())
        {
            const auto pids = pidsIn (c.startedPids);
            // Must stop the test on failure, as pids[0] is read below.
            ASSERT_EQ (pids.size(), 1u) << c.startedPids.loadFileAsString();

            if (c.leftRunning)
            {
                // The verdict came while what the check started still held what it inherited.
                EXPECT_FALSE (processIsGone (pids[0]));

                // The real check does not hand its report pipe on: the host's end of it closes.
                if (c.startedPids == helperPids)
                {
                    EXPECT_FALSE (juce::File ("/proc/" + juce::String (pids[0]) + "/fd/3").exists())
                        << "the helper holds the check's report descriptor";
                }
            }
            else
            {
                // Polled, because a killed process takes a moment to disappear.
                EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return processIsGone (pids[0]); }, 10000));
            }

            // Ends what the leftRunning rows deliberately left alive, which would otherwise
            // outlast the row.
            for (const auto pid : pids)
                ::kill (pid, SIGKILL);
        }
    }

    unsetenv ("FENLOW_STANDIN_PROBE");
    scratchFolder().deleteRecursively();
}
