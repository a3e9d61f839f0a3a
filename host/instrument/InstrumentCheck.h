// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HostConstants.h"
#include "InstrumentCheckProtocol.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>
#include <optional>

//==============================================================================
/**
    Tries the instrument in a separate process (the FenlowInstrumentCheck program) before the host
    loads it into its own: loading the file, opening it, processing a few blocks, opening its
    editor into a hidden window and closing it. An instrument that crashes or hangs there takes
    only that process with it, and the host learns at which stage and by which signal.

    The check starts when this object is made and runs on a thread of its own, which waits for
    the process. The check says whenever the instrument gets on with a stage (loading samples
    takes half a minute in some), so it has as long as it needs while it does; a check that says
    nothing for the time-out, or is not done by the ceiling, is ended with its whole process group.
    The verdict comes as soon as the check process has ended, whatever processes the instrument
    left behind. Destroying the object ends a check still running and waits for it. Everything
    public is for the message thread, and the verdict callback is called there.
*/
class InstrumentCheck final : private juce::AsyncUpdater
{
public:
    using Stage = InstrumentCheckProtocol::Stage;

    struct Verdict
    {
        enum class Outcome
        {
            passed,            // every stage went through
            notAnInstrument,   // the file is no instrument; loading it in the host fails safely
            notChecked,        // no check could be run (no check program): the host loads as it did before
            crashed,           // the process died by `signal` during `stage`
            ended,             // the instrument ended the process itself (`exitStatus`) during `stage`
            stoppedAnswering,  // the instrument got on with nothing for the time-out; killed during `stage`
            tookTooLong        // still getting on at the ceiling; killed during `stage`
        };

        Outcome outcome = Outcome::notChecked;
        Stage stage = Stage::loading;
        int signal = 0;
        int exitStatus = 0;

        /** True when loading the instrument into the host would take the host down with it. */
        bool forbidsLoading() const noexcept;
    };

    /** Starts checking `instrument` with `checkProgram`; the process is killed once the
        instrument has got on with nothing for `timeoutMs`, or after `ceilingMs` in all. With no
        check program (or none that starts), the verdict is at once `notChecked`, and standard
        error says so, once per process: an installation that lost its check program loads
        instruments unchecked, but not silently. */
    InstrumentCheck (const juce::File& checkProgram, const juce::File& instrument, int timeoutMs,
                     int ceilingMs = HostConstants::instrumentCheckCeilingMs);
    ~InstrumentCheck() override;

    /** The verdict, once the check has ended. */
    std::optional<Verdict> getVerdict() const;

    /** Calls `callback` on the message thread once the verdict is known (later, never from
        inside this call). Replaces an earlier callback. */
    void onVerdict (std::function<void()> callback);

    /** The check program the host uses, found from the running executable's real path:
        FenlowInstrumentCheck beside it (a build tree), else ../libexec/fenlowhost/ from its
        folder (an installation). When neither is there, the one beside it, which is then said
        to be missing. */
    static juce::File findCheckProgram();

    /** "SIGSEGV", "SIGABRT"...: the name of a signal, or "signal N" for one without a name here. */
    static juce::String signalName (int signal);

    /** The stage as the user is told it: "loading the file", "opening", "processing",
        "opening its editor", "closing". */
    static juce::String describe (Stage stage);

    /** What the user is told when the verdict forbids loading the instrument at `instrumentPath`. */
    static juce::String describeFailure (const Verdict& verdict, const juce::String& instrumentPath, int timeoutMs,
                                         int ceilingMs = HostConstants::instrumentCheckCeilingMs);

private:
    class Runner;

    // Any thread: keeps the verdict and has the callback called on the message thread.
    void setVerdict (const Verdict& newVerdict);

    void handleAsyncUpdate() override;

    // Owned by the message thread; the runner hands its verdict over under the lock.
    mutable std::mutex verdictLock;
    std::optional<Verdict> verdict;
    std::function<void()> verdictCallback;
    std::unique_ptr<Runner> runner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentCheck)
};
