// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentCheck.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <iostream>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace
{
    namespace Protocol = InstrumentCheckProtocol;
    constexpr int reportDescriptor = Protocol::reportDescriptor;

    // How often the runner asks whether the check has ended, whatever its report pipe does: a
    // helper process the instrument started may hold the pipe open long after the check ended.
    constexpr int reapIntervalMs = 10;

    std::optional<InstrumentCheck::Stage> stageNamed (const std::string& word)
    {
        for (const auto stage : Protocol::allStages)
            if (word == Protocol::stageWord (stage))
                return stage;

        return std::nullopt;
    }

    bool startsWith (const std::string& line, const char* prefix)
    {
        return line.rfind (prefix, 0) == 0;
    }

    // A pipe whose two ends do not leak into processes this one starts. Where the system can make
    // it so atomically it does; elsewhere (macOS has no pipe2) a process another thread starts
    // between the two calls could keep a copy of an end, which at worst makes a check that
    // ended look like one that stopped answering.
    bool makeCloseOnExecPipe (int ends[2])
    {
       #if defined (__linux__)
        return ::pipe2 (ends, O_CLOEXEC) == 0;
       #else
        if (::pipe (ends) != 0)
            return false;

        for (int i = 0; i < 2; ++i)
        {
            if (::fcntl (ends[i], F_SETFD, FD_CLOEXEC) != 0)
            {
                ::close (ends[0]);
                ::close (ends[1]);
                return false;
            }
        }

        return true;
       #endif
    }

    // Any thread. Said once per process, however often the host would try.
    void sayCheckNotRun (const juce::File& program, const char* why)
    {
        static std::atomic<bool> said { false };

        if (said.exchange (true))
            return;

        std::cerr << "FenlowHost: the instrument check program " << program.getFullPathName() << " " << why
                  << ", so the instrument is loaded without being tried in a separate process first: "
                     "an instrument that crashes while loading takes the host with it." << std::endl;
    }

    void closeDescriptor (int& fd)
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }
}

//==============================================================================
// Starts the check process and waits for it on its own thread. Only this thread reaps the
// process, so the process id it kills is always still its own child.
class InstrumentCheck::Runner final : private juce::Thread
{
public:
    Runner (InstrumentCheck& checkToTell, const juce::File& program, const juce::File& instrument,
            int withoutProgressMs, int wholeCheckMs)
        : juce::Thread ("Trial run watch"),   // at most 15 characters, the kernel's limit
          owner (checkToTell),
          quietLimit (withoutProgressMs),
          ceiling (wholeCheckMs),
          started (spawn (program, instrument))
    {
        if (started)
            startThread();
    }

    ~Runner() override
    {
        // Wakes the thread, which kills a process still running and waits for it.
        signalThreadShouldExit();

        if (wakeWrite >= 0)
        {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
        }

        stopThread (-1);
        closeDescriptor (reportRead);
        closeDescriptor (wakeRead);
        closeDescriptor (wakeWrite);
    }

    bool hasStarted() const noexcept    { return started; }

private:
    bool spawn (const juce::File& program, const juce::File& instrument)
    {
        if (! program.existsAsFile())
        {
            sayCheckNotRun (program, "is missing");
            return false;
        }

        int reportPipe[2], wakePipe[2];

        if (! makeCloseOnExecPipe (reportPipe))
            return false;

        if (! makeCloseOnExecPipe (wakePipe))
        {
            ::close (reportPipe[0]);
            ::close (reportPipe[1]);
            return false;
        }

        // Read as far as there is something to read: once the check has ended, what it wrote is
        // read without waiting for an end of the pipe that a helper process may never give.
        reportRead = reportPipe[0];
        ::fcntl (reportRead, F_SETFL, ::fcntl (reportRead, F_GETFL) | O_NONBLOCK);
        wakeRead = wakePipe[0];
        wakeWrite = wakePipe[1];

        // Above the descriptor the child is to see it on, so that moving it there is a real move.
        int childEnd = ::fcntl (reportPipe[1], F_DUPFD_CLOEXEC, reportDescriptor + 1);
        ::close (reportPipe[1]);

        if (childEnd < 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, childEnd, reportDescriptor);
       #if defined (__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Nothing else of the host's (its display connection, audio server sockets) goes along.
        posix_spawn_file_actions_addclosefrom_np (&actions, reportDescriptor + 1);
       #endif

        // The host's own signal handlers and mask are not the check's. The check leads a process
        // group of its own, so that a check given up on is ended with whatever it started.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        const auto programPath = program.getFullPathName().toStdString();
        const auto instrumentPath = instrument.getFullPathName().toStdString();
        char* const argv[] = { const_cast<char*> (programPath.c_str()), const_cast<char*> (instrumentPath.c_str()), nullptr };

        pid_t pid = -1;
        const auto result = ::posix_spawn (&pid, programPath.c_str(), &actions, &attributes, argv, environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        ::close (childEnd);

        if (result != 0)
        {
            sayCheckNotRun (program, "could not be started");
            return false;
        }

        childId = pid;
        return true;
    }

    // The check has as long as it needs while it gets on (each report line is a sign of that), up
    // to the ceiling; `quietLimit` without a line counts as a hang. It is asked whether it has
    // ended at every turn, so that a verdict comes as soon as it has, whatever else still holds
    // its report pipe.
    void run() override
    {
        enum class Ending { cancelled, reaped, quiet, tooLong };

        const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
        const auto startedAt = now();
        auto lastSign = startedAt;
        auto ending = Ending::cancelled;
        bool reportsEnded = false;
        int status = 0;

        while (! threadShouldExit())
        {
            if (::waitpid (childId, &status, WNOHANG) == childId)
            {
                ending = Ending::reaped;
                readReports();      // what it wrote before it ended
                break;
            }

            const auto t = now();

            if (t - lastSign >= quietLimit)
            {
                ending = Ending::quiet;
                break;
            }

            if (t - startedAt >= ceiling)
            {
                ending = Ending::tooLong;
                break;
            }

            pollfd fds[] = { { wakeRead, POLLIN, 0 }, { reportRead, POLLIN, 0 } };

            if (::poll (fds, reportsEnded ? 1 : 2, reapIntervalMs) < 0 && errno != EINTR)
                break;

            if (fds[0].revents != 0)
                break;

            if (! reportsEnded && fds[1].revents != 0)
            {
                const auto linesBefore = linesRead;
                reportsEnded = ! readReports();

                if (linesRead != linesBefore)
                    lastSign = now();
            }
        }

        if (ending != Ending::reaped)
        {
            // The whole group: a helper process the instrument started goes with the check.
            ::kill (-childId, SIGKILL);
            ::kill (childId, SIGKILL);

            while (::waitpid (childId, &status, 0) < 0 && errno == EINTR)
            {
            }
        }

        childId = -1;

        if (ending == Ending::cancelled)
            return;     // nobody waits for this verdict any more

        owner.setVerdict (makeVerdict (ending == Ending::reaped, ending == Ending::tooLong, status));
    }

    // Reads what is there; false at the end of the reports.
    bool readReports()
    {
        for (;;)
        {
            char buffer[512];
            const auto numRead = ::read (reportRead, buffer, sizeof (buffer));

            if (numRead < 0)
                return errno == EINTR || errno == EAGAIN;

            if (numRead == 0)
                return false;

            pending.append (buffer, (size_t) numRead);

            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                const auto line = pending.substr (0, end);
                pending.erase (0, end + 1);
                ++linesRead;

                if (line == Protocol::passedLine)
                    passed = true;
                else if (startsWith (line, Protocol::unusablePrefix))
                    unusable = true;
                else if (startsWith (line, Protocol::stagePrefix))
                    if (const auto named = stageNamed (line.substr (std::strlen (Protocol::stagePrefix))))
                        stage = *named;
            }
        }
    }

    Verdict makeVerdict (bool reaped, bool tooLong, int status) const
    {
        using Outcome = Verdict::Outcome;

        Verdict v;
        v.stage = stage;

        if (! reaped)
            v.outcome = tooLong ? Outcome::tookTooLong : Outcome::stoppedAnswering;
        else if (WIFSIGNALED (status))
            v = { Outcome::crashed, stage, WTERMSIG (status), 0 };
        else if (passed && WEXITSTATUS (status) == 0)
            v.outcome = Outcome::passed;
        else if (unusable)
            v.outcome = Outcome::notAnInstrument;
        else
            v = { Outcome::ended, stage, 0, WEXITSTATUS (status) };

        return v;
    }

    InstrumentCheck& owner;
    const int quietLimit, ceiling;

    // Set by spawn, before the thread starts; after that only the thread touches the child.
    pid_t childId = -1;
    int reportRead = -1, wakeRead = -1, wakeWrite = -1;
    const bool started;

    // The check thread's own.
    std::string pending;
    long long linesRead = 0;
    Stage stage = Stage::loading;
    bool passed = false, unusable = false;
};

//==============================================================================
bool InstrumentCheck::Verdict::forbidsLoading() const noexcept
{
    return outcome == Outcome::crashed || outcome == Outcome::ended || outcome == Outcome::stoppedAnswering
        || outcome == Outcome::tookTooLong;
}

InstrumentCheck::InstrumentCheck (const juce::File& checkProgram, const juce::File& instrument, int timeoutMs, int ceilingMs)
{
    runner = std::make_unique<Runner> (*this, checkProgram, instrument, timeoutMs, ceilingMs);

    if (! runner->hasStarted())
    {
        runner.reset();
        setVerdict ({});
    }
}

InstrumentCheck::~InstrumentCheck()
{
    // The runner goes first: once it has gone, nothing triggers an update any more.
    runner.reset();
    cancelPendingUpdate();
}

std::optional<InstrumentCheck::Verdict> InstrumentCheck::getVerdict() const
{
    const std::lock_guard<std::mutex> lock (verdictLock);
    return verdict;
}

void InstrumentCheck::onVerdict (std::function<void()> callback)
{
    verdictCallback = std::move (callback);

    if (getVerdict().has_value())
        triggerAsyncUpdate();
}

void InstrumentCheck::setVerdict (const Verdict& newVerdict)
{
    {
        const std::lock_guard<std::mutex> lock (verdictLock);
        verdict = newVerdict;
    }

    triggerAsyncUpdate();
}

void InstrumentCheck::handleAsyncUpdate()
{
    if (auto callback = std::exchange (verdictCallback, nullptr))
        callback();
}

//==============================================================================
juce::File InstrumentCheck::findCheckProgram()
{
    // The framework's currentExecutableFile is the name the host was started by joined to the
    // working folder: started by name through PATH (a desktop entry, a terminal) it names a file
    // that is not there. The kernel's link is the executable itself.
   #if JUCE_LINUX
    const auto executable = juce::File ("/proc/self/exe").getLinkedTarget();
   #else
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
   #endif
    const auto beside = executable.getSiblingFile ("FenlowInstrumentCheck");
    const auto installed = executable.getParentDirectory().getSiblingFile ("libexec")
                                     .getChildFile ("fenlowhost").getChildFile ("FenlowInstrumentCheck");

    return (! beside.existsAsFile() && installed.existsAsFile()) ? installed : beside;
}

juce::String InstrumentCheck::signalName (int signal)
{
    struct Named { int number; const char* name; };

    static constexpr Named names[] = {
        { SIGSEGV, "SIGSEGV" }, { SIGABRT, "SIGABRT" }, { SIGBUS, "SIGBUS" },   { SIGFPE, "SIGFPE" },
        { SIGILL, "SIGILL" },   { SIGTRAP, "SIGTRAP" }, { SIGSYS, "SIGSYS" },   { SIGKILL, "SIGKILL" },
        { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" },   { SIGQUIT, "SIGQUIT" }, { SIGHUP, "SIGHUP" },
        { SIGPIPE, "SIGPIPE" }, { SIGALRM, "SIGALRM" }, { SIGUSR1, "SIGUSR1" }, { SIGUSR2, "SIGUSR2" },
        { SIGXCPU, "SIGXCPU" }, { SIGXFSZ, "SIGXFSZ" }
    };

    for (const auto& n : names)
        if (n.number == signal)
            return n.name;

    return "signal " + juce::String (signal);
}

juce::String InstrumentCheck::describe (Stage stage)
{
    switch (stage)
    {
        case Stage::loading:    return "loading the file";
        case Stage::opening:    return "opening";
        case Stage::processing: return "processing";
        case Stage::editor:     return "opening its editor";
        case Stage::closing:    return "closing";
    }

    return {};
}

juce::String InstrumentCheck::describeFailure (const Verdict& v, const juce::String& instrumentPath, int timeoutMs, int ceilingMs)
{
    using Outcome = Verdict::Outcome;

    const auto where = "while loading, at the stage of " + describe (v.stage);
    juce::String what;

    if (v.outcome == Outcome::crashed)
        what = "crashed " + where + " (" + signalName (v.signal) + ")";
    else if (v.outcome == Outcome::stoppedAnswering)
        what = "stopped answering " + where + " (no progress for " + juce::String (timeoutMs / 1000) + " seconds)";
    else if (v.outcome == Outcome::tookTooLong)
        what = "took too long " + where + " (not done after " + juce::String (ceilingMs / 1000) + " seconds)";
    else
        what = "ended its process " + where + " (exit status " + juce::String (v.exitStatus) + ")";

    return "The instrument at " + instrumentPath + " " + what + ".\n\n"
         + "It was tried in a separate process first, so it was not loaded and the host goes on without it. "
           "The next start tries it again.";
}
