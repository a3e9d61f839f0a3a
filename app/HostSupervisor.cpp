// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSupervisor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#if defined (__linux__)
 #include <poll.h>
 #include <sys/prctl.h>
 #include <sys/signalfd.h>
 #include <sys/socket.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace
{
    namespace Protocol = SupervisionProtocol;
    using HandOver = Protocol::LifeHandOver;
    using Clock = std::chrono::steady_clock;

   #if defined (__linux__)
    const int terminationSignals[] = { SIGTERM, SIGINT, SIGHUP };

    // SIGKILL is left out on purpose: run() takes it as a crash only when the life had reported a
    // hang, so a kill from outside doesn't lead to a restart.
    bool isCrashSignal (int signal)
    {
        for (const auto s : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS })
            if (s == signal)
                return true;

        return false;
    }

    const char* signalName (int signal)
    {
        switch (signal)
        {
            case SIGSEGV: return "SIGSEGV";
            case SIGBUS:  return "SIGBUS";
            case SIGFPE:  return "SIGFPE";
            case SIGILL:  return "SIGILL";
            case SIGABRT: return "SIGABRT";
            case SIGTRAP: return "SIGTRAP";
            case SIGSYS:  return "SIGSYS";
            case SIGKILL: return "SIGKILL";
            default:      return "a signal";
        }
    }

    // An unrecognised word counts as `other`, so an odd report still gives an ending the next life
    // can use.
    Protocol::Thread threadNamed (const std::string& word)
    {
        for (const auto thread : { Protocol::Thread::audio, Protocol::Thread::message, Protocol::Thread::other })
            if (word == Protocol::threadWord (thread))
                return thread;

        return Protocol::Thread::other;
    }

    // What one life has told so far; its lines may arrive in pieces.
    struct LifeReports
    {
        // Bytes after the last newline, kept until the rest of their line arrives. After "a\nb"
        // the line "a" has been handled and "b" waits here.
        std::string pending;
        // These flags are only ever set, never cleared; each life starts with a fresh LifeReports.
        bool playing = false, crashReported = false, hangReported = false, quitting = false;
        // Where the life ended, as it told it. Its signal isn't filled in here: run() sets it from
        // the wait status.
        Protocol::Ending ending;

        // The window place and tempo go straight into `next`, which outlives this life, so the
        // latest values reach the following one. Everything else stays here and only decides what
        // happens when this life ends.
        void take (const char* data, size_t size, HandOver& next)
        {
            pending.append (data, size);

            // Handles complete lines only. A last line cut off by the crash, with no newline, is
            // never acted on.
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                std::istringstream line (pending.substr (0, end));
                pending.erase (0, end + 1);

                std::string word;
                line >> word;

                if (word == Protocol::windowWord)
                {
                    int x = 0, y = 0;

                    // Both numbers must parse before either is stored, so a damaged line leaves
                    // the earlier position whole.
                    if (line >> x >> y)
                    {
                        next.hasWindowPosition = true;
                        next.windowX = x;
                        next.windowY = y;
                    }
                }
                else if (word == Protocol::tempoWord)
                {
                    double bpm = 0.0;

                    if (line >> bpm)
                    {
                        next.hasTempo = true;
                        next.tempo = bpm;
                    }
                }
                else if (word == Protocol::playingWord)
                {
                    playing = true;
                }
                else if (word == Protocol::quittingWord)
                {
                    quitting = true;
                }
                else if (word == Protocol::hangWord)
                {
                    std::string thread;
                    line >> thread;
                    // From here on a crash line is ignored, so the thread blamed for the hang
                    // stays in the ending. The flag also lets run() treat a following SIGKILL as a
                    // crash worth a restart.
                    hangReported = true;
                    ending.hung = true;
                    ending.inInstrument = true;
                    ending.thread = threadNamed (thread);
                }
                else if (word == Protocol::crashWord && ! hangReported && ! crashReported)
                {
                    int signal = 0;
                    std::string code, thread;

                    // The signal is read only to reach the two words after it. A line missing any
                    // of the three fields changes nothing, and a later complete one can still
                    // count.
                    if (line >> signal >> code >> thread)
                    {
                        crashReported = true;
                        ending.inInstrument = code == Protocol::instrumentCode;
                        ending.thread = threadNamed (thread);
                    }
                }
            }
        }
    };

    // Reads what a dead life left in the socket. It never waits: a plain recv would block for as
    // long as any process still held the other end open. It stops at end of stream, at an empty
    // socket or at any error but EINTR.
    void drain (int fd, LifeReports& reports, HandOver& next)
    {
        char buffer[512];

        for (;;)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (n > 0)
                reports.take (buffer, (size_t) n, next);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }

    [[noreturn]] void endBySignal (int signal)
    {
        // The supervisor's own core dump would show nothing of the host's.
        std::signal (signal, SIG_DFL);
        // run() may hold this signal blocked, and a blocked signal would stay pending, so it is
        // unblocked before it is sent.
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, signal);
        ::sigprocmask (SIG_UNBLOCK, &set, nullptr);
        ::kill (::getpid(), signal);
        // Reached only if the signal did not end the process; the code follows the shell's
        // convention, 128 plus the signal number.
        std::_Exit (128 + signal);
    }

    // For poll(): never negative, rounded down.
    int millisecondsUntil (Clock::time_point moment)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (moment - Clock::now()).count();
        // A negative timeout makes poll() wait without limit, so a moment already past has to give
        // 0, which returns at once.
        return (int) std::max<decltype (left)> (0, left);
    }

    enum class Next { again, againWithoutInstrument };

    void sayRestart (pid_t pid, const Protocol::Ending& ending, Next next)
    {
        const char* where = ending.thread == Protocol::Thread::audio ? "its audio thread"
                          : ending.thread == Protocol::Thread::message ? "its message thread" : "a thread of its own";
        std::fprintf (stderr, "FenlowHost: the host (process %d) %s %s, in %s code on %s, while playing; %s.\n",
                      (int) pid,
                      ending.hung ? "stopped answering and was ended by" : "crashed with",
                      signalName (ending.signal),
                      ending.inInstrument ? "the instrument's" : "the host's",
                      where,
                      next == Next::again ? "it is started again"
                                          : "it crashed again within 30 seconds of its restart, so it is started again without the instrument");
        std::fflush (stderr);
    }
   #endif
}

HostSupervisor::Outcome HostSupervisor::run()
{
    // Returned wherever supervision can't be set up: inChild with a default hand-over makes this
    // very process run the host.
    Outcome unsupervised;
    unsupervised.inChild = true;

   #if ! defined (__linux__)
    return unsupervised;
   #else
    sigset_t handled;
    sigemptyset (&handled);

    for (const auto s : terminationSignals)
        sigaddset (&handled, s);

    // SIGCHLD joins the set so that the child's end wakes the same poll() as a termination
    // request.
    sigaddset (&handled, SIGCHLD);

    sigset_t previousMask;
    ::sigprocmask (SIG_BLOCK, &handled, &previousMask);

    // A signalfd only yields signals that are blocked, hence the mask first. As it is in place
    // before the fork, a child that dies at once still leaves its SIGCHLD to be read.
    const auto signals = ::signalfd (-1, &handled, SFD_CLOEXEC);

    if (signals < 0)
    {
        ::sigprocmask (SIG_SETMASK, &previousMask, nullptr);
        return unsupervised;
    }

    // Taken before any fork, so that a child can compare it with its parent's id.
    const auto supervisorId = ::getpid();
    // Carried from life to life: reports update it, each crash adds its ending, and each child
    // gets a copy.
    HandOver next;
    next.start = HandOver::Start::first;
    auto terminationRequested = false;

    // A life that could not be made (no socket pair, no fork): never supervised yet, the host runs
    // in this process, as it did before it had a supervisor; after a crash, the supervisor ends.
    const auto lifeNotMade = [&] (int error) -> Outcome
    {
        if (next.start == HandOver::Start::first)
        {
            ::close (signals);
            ::sigprocmask (SIG_SETMASK, &previousMask, nullptr);
            return unsupervised;
        }

        std::fprintf (stderr, "FenlowHost: the host could not be started again (%s).\n", std::strerror (error));
        return { false, {}, 1 };
    };

    for (;;)
    {
        if (terminationRequested)
            return { false, {}, 0 };

        // ends[0] stays with the supervisor for reading, ends[1] goes to the life for its reports.
        // Close-on-exec keeps both out of programs that the host executes.
        int ends[2];

        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return lifeNotMade (errno);

        const auto lifeStarted = Clock::now();
        const auto pid = ::fork();

        if (pid == 0)
        {
            ::close (signals);
            ::close (ends[0]);

            // The host blocks the termination signals itself and takes them on its message
            // thread (TerminationRequest); SIGCHLD is its own business again.
            sigset_t child;
            sigemptyset (&child);
            sigaddset (&child, SIGCHLD);
            ::sigprocmask (SIG_UNBLOCK, &child, nullptr);

            // A supervisor that is killed takes its host along, through its normal quit.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);

            // The death signal covers only a parent that dies after prctl(). If the supervisor
            // went between fork and prctl, the parent id no longer matches and the child asks
            // itself to quit.
            if (::getppid() != supervisorId)
                ::kill (::getpid(), SIGTERM);

            Outcome life;
            life.inChild = true;
            life.handOver = next;
            // Set on the copy only, so `next` never carries a descriptor from one life to another.
            life.handOver.reportDescriptor = ends[1];
            return life;
        }

        ::close (ends[1]);

        if (pid < 0)
        {
            const auto error = errno;
            ::close (ends[0]);
            ::close (ends[1]);
            return lifeNotMade (error);
        }

        LifeReports reports;
        auto reportsOpen = true;
        int status = 0;
        std::optional<Clock::time_point> quitDeadline;
        auto quitOverdue = false;

        for (;;)
        {
            // Set once, when the quit is first seen; later reports don't extend it.
            if (reports.quitting && ! quitDeadline)
                quitDeadline = Clock::now() + std::chrono::milliseconds (Protocol::quitLimitMs);

            // Without a running deadline, poll() waits until something happens. Once the child has
            // been killed as overdue, only its SIGCHLD is awaited.
            const auto timeoutMs = quitDeadline && ! quitOverdue ? millisecondsUntil (*quitDeadline) : -1;
            // The signals come first so that a count of 1 drops the socket. A socket at end of
            // stream stays readable and would otherwise make this loop spin.
            pollfd fds[] = { { signals, POLLIN, 0 }, { ends[0], POLLIN, 0 } };
            const auto ready = ::poll (fds, reportsOpen ? 2 : 1, timeoutMs);

            if (ready < 0)
            {
                if (errno == EINTR)
                    continue;

                break;
            }

            if (ready == 0)
            {
                std::fprintf (stderr, "FenlowHost: the host (process %d) had not ended %d seconds after the quit, "
                                      "so it is ended without waiting for the instrument to close.\n",
                              (int) pid, Protocol::quitLimitMs / 1000);
                std::fflush (stderr);
                // Set so that the deadline is not acted on twice, and so that the SIGKILL sent
                // next is later read as the end of a quit, giving exit code 0. The loop goes on
                // until waitpid() has collected the child.
                quitOverdue = true;
                ::kill (pid, SIGKILL);
                continue;
            }

            if (reportsOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char buffer[512];
                const auto n = ::recv (ends[0], buffer, sizeof (buffer), MSG_DONTWAIT);

                if (n > 0)
                    reports.take (buffer, (size_t) n, next);
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    reportsOpen = false;
            }

            if ((fds[0].revents & POLLIN) == 0)
                continue;

            signalfd_siginfo info {};

            if (::read (signals, &info, sizeof (info)) != (ssize_t) sizeof (info))
                continue;

            if (info.ssi_signo != SIGCHLD)
            {
                // Only noted and passed on: the supervisor keeps waiting, so the host can finish
                // its own quit.
                terminationRequested = true;
                ::kill (pid, (int) info.ssi_signo);
                continue;
            }

            // SIGCHLD also comes when a child is stopped or continued. waitpid() then returns 0
            // and the wait goes on.
            if (::waitpid (pid, &status, WNOHANG) == pid)
                break;
        }

        // The child's end may be noticed before its last lines are read. They have to be taken in
        // before the decisions below, which depend on the playing, hang and quitting reports.
        drain (ends[0], reports, next);
        ::close (ends[0]);

        // A request that came with the child's end (the supervisor stopped meanwhile) counts too.
        for (pollfd pending { signals, POLLIN, 0 }; ::poll (&pending, 1, 0) > 0; pending.revents = 0)
        {
            signalfd_siginfo info {};

            if (::read (signals, &info, sizeof (info)) != (ssize_t) sizeof (info))
                break;

            if (info.ssi_signo != SIGCHLD)
                terminationRequested = true;
        }

        if (WIFEXITED (status))
            return { false, {}, WEXITSTATUS (status) };

        // The quit was asked for, and the host stored its setup before letting the instrument go.
        if (terminationRequested || quitOverdue)
            return { false, {}, 0 };

        // The child didn't exit, so a signal ended it.
        const auto signal = WTERMSIG (status);

        // Only a crash while playing is one the next life gets past: a host that crashes as it
        // starts (no display, say) would only crash again.
        if (reports.quitting || ! reports.playing || (! isCrashSignal (signal) && ! (signal == SIGKILL && reports.hangReported)))
            endBySignal (signal);

        auto ending = reports.ending;
        // The wait status decides the signal, whatever the crash line said; a life that died
        // without a report gets one too.
        ending.signal = signal;

        const auto livedMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - lifeStarted).count();
        // Read before next.start is overwritten below. Only a life started as afterCrash counts as
        // a restart.
        const auto wasRestart = next.start == HandOver::Start::afterCrash;

        // A first life that crashes after 5 seconds is simply started again. If that restart then
        // crashes after 12 seconds, inside the window, the next life starts as afterRepeatedCrash;
        // had it lasted beyond the window, it would be started as afterCrash once more.
        const auto repeated = wasRestart && livedMs < Protocol::crashLoopWindowMs;
        sayRestart (pid, ending, repeated ? Next::againWithoutInstrument : Next::again);

        next.start = repeated ? HandOver::Start::afterRepeatedCrash : HandOver::Start::afterCrash;
        next.previousEnding = ending;
    }
   #endif
}
