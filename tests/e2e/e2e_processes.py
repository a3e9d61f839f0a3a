# SPDX-License-Identifier: GPL-3.0-or-later
"""What the rig and the host driver share: time-outs, polling a condition against a deadline,
and the processes they start, each stopped by its id when its owner stops it, when the Python
process exits (atexit), when it gets SIGTERM/SIGHUP, and, as a last resort, by the kernel when
this process dies (PR_SET_PDEATHSIG)."""

import atexit
import ctypes
import os
import shutil
import signal
import subprocess
import time

DEFAULT_TIMEOUT = 30.0
JACK_START_TIMEOUT = 60.0
POLL_INTERVAL = 0.05
STOP_GRACE = 10.0


class Abort(AssertionError):
    """Raised by a wait condition when waiting longer cannot help (e.g. a process died)."""


def wait_until(condition, what, describe_failure, timeout=DEFAULT_TIMEOUT, interval=POLL_INTERVAL, before_poll=None):
    """Polls `condition()` until it returns something truthy, and returns that. `before_poll()`
    runs before each poll and may raise Abort; on Abort, time-out or a tool that the condition
    runs and that does not answer (a sound server stalled by a stuck client), fails with
    describe_failure(message), which shows where the host waits."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            if before_poll is not None:
                before_poll()
            value = condition()
            if value:
                return value
        except Abort as e:
            raise AssertionError(describe_failure("gave up waiting for %s: %s" % (what, e))) from None
        except subprocess.TimeoutExpired as e:
            raise AssertionError(describe_failure("gave up waiting for %s: %s did not answer in %gs"
                                                  % (what, " ".join(e.cmd), e.timeout))) from None
        except AssertionError as e:
            last_error = e
        if time.monotonic() >= deadline:
            break
        time.sleep(interval)
    raise AssertionError(describe_failure("timed out after %gs waiting for %s%s"
                                          % (timeout, what, " (last: %s)" % last_error if last_error else "")))


def save_threads(pid, path):
    """Writes every thread's stack of process `pid` to `path` with gdb; returns the path, None
    without gdb, or why it failed."""
    if shutil.which("gdb") is None:
        return None
    try:
        with open(path, "wb") as out:
            subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 40"],
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "none (%s)" % e
    return path


#==============================================================================
# Every process still running that the harness started, so that nothing outlives this process.
_live_processes = {}


def spawn(argv, log_path, env, cwd, stdout=None, pass_fds=()):
    """Starts a process as the leader of its own process group, stdin from /dev/null, stderr
    (and stdout unless given) appended to `log_path`."""
    log = open(log_path, "ab")
    try:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                   stdout=stdout if stdout is not None else log, stderr=log,
                                   env=env, cwd=cwd, pass_fds=pass_fds, preexec_fn=_child_setup)
    finally:
        log.close()
    _live_processes[process.pid] = process
    return process


def forget(process):
    _live_processes.pop(process.pid, None)


def _signal_group(pid, sig):
    # Each process is started as the leader of its own process group, so its children (a
    # window manager's helpers, a D-Bus daemon) go with it; the group id is the process's id.
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        try:
            os.kill(pid, sig)
        except (ProcessLookupError, PermissionError):
            pass


def stop_process(process, grace=STOP_GRACE):
    """SIGTERM to the process (and its group), SIGKILL after `grace` seconds. Returns the exit code."""
    if process is None:
        return None

    if process.poll() is None:
        _signal_group(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            _signal_group(process.pid, signal.SIGKILL)
            process.wait(timeout=grace)
    else:
        # The leader has gone; anything it left in its group goes too.
        _signal_group(process.pid, signal.SIGKILL)

    forget(process)
    return process.returncode


def stop_all_live_processes():
    for process in list(_live_processes.values()):
        try:
            stop_process(process, grace=2.0)
        except Exception:  # noqa: BLE001 - best effort on the way out
            pass


atexit.register(stop_all_live_processes)


def _on_termination_signal(signum, _frame):
    stop_all_live_processes()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


for _sig in (signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_sig) in (signal.SIG_DFL, None):
        signal.signal(_sig, _on_termination_signal)

try:
    _libc = ctypes.CDLL(None, use_errno=True)
except OSError:  # pragma: no cover
    _libc = None

_PR_SET_PDEATHSIG = 1


def _child_setup():
    # Runs in the child between fork and exec: its own process group, and SIGKILL when the
    # test process dies without cleaning up (e.g. killed by a CTest time-out).
    os.setpgid(0, 0)
    if _libc is not None:
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
