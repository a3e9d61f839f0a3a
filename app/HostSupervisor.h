// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/supervision/SupervisionProtocol.h"

//==============================================================================
/**
    The small process that FenlowHost starts as: before the framework starts, it forks the host
    as a child and waits for it, and starts it again when it ends by a crash, so that a musician
    whose instrument crashes on stage is playing again within seconds, without a touch. It holds
    no window, device or thread, and never starts the framework itself.

    - A child that exits, with any code, ends the supervisor with that code.
    - A child that ends by a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
      SIGSYS) while the instrument plays is started again, told how its predecessor ended, where
      its window was and the tempo (SupervisionProtocol). A second crash within 30 s of such a
      restart stops the restarts: the next life comes back without the instrument and says so. A
      crash before the instrument plays (as the host starts, or in a life without it) ends the
      supervisor by the same signal, as it ended the host before it had a supervisor.
    - SIGTERM, SIGINT and SIGHUP are passed on to the child; once one has come, a child that
      ends, however, is not started again and the supervisor exits with 0 (or the child's code).
    - Any other end of the child (a SIGKILL from outside, a crash while the user quits) ends the
      supervisor by the same signal.
    - Each crash is told on standard error, one line.

    Linux only; elsewhere, or where the fork fails, the host runs unsupervised in this process.
*/
class HostSupervisor final
{
public:
    struct Outcome
    {
        bool inChild = false;                          // this process is a life: run the host
        SupervisionProtocol::LifeHandOver handOver;    // for the life
        int exitCode = 0;                              // for the supervisor, when not inChild
    };

    /** Returns in each child (inChild) with its hand-over, and in the supervisor once it is to
        exit (with its code). Called first thing in main, before any thread exists. */
    static Outcome run();
};
