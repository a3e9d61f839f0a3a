// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

//==============================================================================
/**
    What the supervising process (app/HostSupervisor) and the host it runs as its child agree on.
    Both sides include this one header. Plain C++ without the framework: the supervisor runs
    before the framework starts and never starts it itself.

    Each life of the host is a child process forked by the supervisor before the framework
    starts. The supervisor hands each life a LifeHandOver in memory (the fork copies it); the life
    reports back through its end of a socket pair that it inherits (sent with MSG_NOSIGNAL, so a
    supervisor that has gone costs the life nothing), one line at a time:
        "playing"                       the instrument is loaded and plays: a crash from now on is
                                        one while playing, after which the life is started again
        "window <x> <y>"                the main window's top-left corner moved there
        "tempo <bpm>"                   the tempo changed
        "crash <signal> <code> <thread>" a crash signal is being handled (CrashReporter), <code> is
                                        "instrument" when the faulting instruction or address lies
                                        in the instrument's mapping, else "host"
        "hang <thread>"                 the watchdog found <thread> stuck and ends the process
        "quitting"                      the user quits: however the life ends now, it is not
                                        started again, and one still there quitLimitMs later
                                        is ended
    where <thread> is "audio", "message" or "other". Lines are short enough to be written whole
    by one send(), so that a signal handler's line is never torn.
    Nothing of this is configuration: no variable or argument from outside reaches either side.
*/
namespace SupervisionProtocol
{
    inline constexpr const char* playingWord = "playing";
    inline constexpr const char* windowWord = "window";
    inline constexpr const char* tempoWord = "tempo";
    inline constexpr const char* crashWord = "crash";
    inline constexpr const char* hangWord = "hang";
    inline constexpr const char* quittingWord = "quitting";

    inline constexpr const char* instrumentCode = "instrument";
    inline constexpr const char* hostCode = "host";

    enum class Thread { audio, message, other };

    constexpr const char* threadWord (Thread thread) noexcept
    {
        switch (thread)
        {
            case Thread::audio:   return "audio";
            case Thread::message: return "message";
            case Thread::other:   return "other";
        }

        return "other";
    }

    /** How long an audio block, or the message thread while the instrument plays, may take before
        the process counts as hung: far longer than any block or editor call of a healthy
        instrument, even a heavy one whose blocks come late. */
    inline constexpr int audioHangMs = 5000;
    inline constexpr int messageHangMs = 10000;

    /** How long a life may take to end once the user quits. An instrument that never finishes
        closing (one whose own thread waits for the message thread while closing waits for that
        thread) would otherwise keep a frozen window on the screen for good; past this the
        supervisor ends the life and quits as asked. A heavy instrument frees its samples well
        within it. */
    inline constexpr int quitLimitMs = 15000;

    /** A crash within this time of a restart stops the restarts. */
    inline constexpr int crashLoopWindowMs = 30000;

    /** How a life ended, as the supervisor learnt it. */
    struct Ending
    {
        int signal = 0;                 // the signal that ended the process
        bool inInstrument = false;      // the crash handler found the fault in the instrument's code
        bool hung = false;              // the watchdog ended the process
        Thread thread = Thread::other;  // the thread that crashed or hung
    };

    /** What the supervisor gives each life. */
    struct LifeHandOver
    {
        enum class Start
        {
            unsupervised,       // no supervisor (it could not fork): nothing to report to
            first,              // the user's start
            afterCrash,         // the previous life crashed: play on, say so once
            afterRepeatedCrash  // it crashed again soon after a restart: come back without the instrument
        };

        Start start = Start::unsupervised;
        Ending previousEnding;      // for afterCrash and afterRepeatedCrash

        bool hasWindowPosition = false;
        int windowX = 0, windowY = 0;

        bool hasTempo = false;
        double tempo = 0.0;

        int reportDescriptor = -1;  // the life's end of the socket pair to the supervisor; -1 without one
    };
}
