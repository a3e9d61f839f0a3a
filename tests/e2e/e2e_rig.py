# SPDX-License-Identifier: GPL-3.0-or-later
"""The rig the host runs in: a private X display (Xvfb), optionally a window manager, a JACK
server with the dummy backend or a headless PipeWire with a null sink, an ALSA configuration of
its own, and the run folder that holds their logs. It knows nothing of the host; the host driver
(e2e_host_driver.py) runs the host in it."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import time

from e2e_processes import (DEFAULT_TIMEOUT, JACK_START_TIMEOUT, POLL_INTERVAL, Abort, save_threads, spawn, stop_process,
                           wait_until)

# A JACK query that has not answered in this long is stuck in the tool itself (see jack_ports).
JACK_QUERY_TIMEOUT = 10.0
JACK_QUERY_ATTEMPTS = 3

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 1000

# PipeWire's replacement for libjack, which a host on a PipeWire desktop loads instead of JACK's.
PIPEWIRE_JACK_LIBRARIES = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack"

# The null sink that stands in for a sound card under PipeWire, as its JACK clients see it.
PIPEWIRE_SINK = "Test Output"
PIPEWIRE_SINK_PLAYBACK = tuple("%s:playback_%s" % (PIPEWIRE_SINK, c) for c in ("FL", "FR"))
PIPEWIRE_SINK_MONITOR = tuple("%s:monitor_%s" % (PIPEWIRE_SINK, c) for c in ("FL", "FR"))

# Without a session manager nobody gives a new sink its ports: the sink is made with a port
# configuration of its own (playback ports, and monitor ports to record what it plays).
PIPEWIRE_SINK_CONFIG = """context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "test-output"
            node.description = "%s"
            media.class      = "Audio/Sink"
            audio.position   = "FL,FR"
            adapter.auto-port-config = { mode = dsp, monitor = true, control = false, position = preserve }
        }
    }
]
""" % PIPEWIRE_SINK


class Rig:
    """The display, window manager and sound servers of one run, in a fresh run folder.

    open() starts what was asked for; stop() stops all of it by process id. The run folder stays
    until remove_folder(). Waits poll through wait_for(); `before_poll` and `describe_failure`
    may be replaced by whoever runs something in the rig (the host driver watches its dialogs
    and describes the host's state there)."""

    def __init__(self, *, jack=True, pipewire=False, rate=48000, period=512, window_manager=None, label="fenlow",
                 screen=(SCREEN_WIDTH, SCREEN_HEIGHT)):
        if window_manager not in (None, "openbox", "mutter"):
            raise ValueError("window_manager must be None, 'openbox' or 'mutter', not %r" % (window_manager,))
        if jack and pipewire:
            raise ValueError("a session runs a JACK server or PipeWire, not both")
        self.use_jack = jack
        self.use_pipewire = pipewire
        self.rate = rate
        self.period = period
        self.window_manager = window_manager
        self.label = label
        self.screen = screen

        safe_label = re.sub(r"[^A-Za-z0-9_.-]+", "_", label)[-60:]
        self.dir = tempfile.mkdtemp(prefix="fenlow-e2e-%s-" % safe_label)
        # The working folder of every process here; the host driver's HOME.
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        # PipeWire's socket and its configuration, private to this run.
        self.runtime_dir = os.path.join(self.dir, "run")
        self.pipewire_config_home = os.path.join(self.dir, "pipewire-config")

        # ALSA reads this file instead of the machine's configuration: empty unless a test says
        # otherwise (use_alsa_config), ALSA lists no device, whatever plug-ins the machine has.
        self.alsa_config_path = os.path.join(self.dir, "asound.conf")
        self.use_alsa_config("")

        # Unique for this run, used even without a server so the host can never find another
        # run's (or the user's) default server.
        # Short on purpose: libjack's clients overrun a buffer (a heap corruption in jack_lsp)
        # when the server's name reaches 24 characters.
        self.jack_server_name = "fe%d%s" % (os.getpid(), os.path.basename(self.dir).rsplit("-", 1)[-1][:4])

        self.display = None
        self.xvfb = None
        self.wm = None
        self.jackd = None
        self.pipewire = None
        self._jack_starts = 0
        self.before_poll = None
        self.describe_failure = lambda message: "%s\nrun folder: %s" % (message, self.dir)

    def open(self):
        """Starts the display, then the window manager and the sound server asked for."""
        self.start_display()
        if self.window_manager:
            self.start_window_manager(self.window_manager)
        if self.use_jack:
            self.start_jack()
        if self.use_pipewire:
            self.start_pipewire()
        return self

    def stop(self):
        """Stops the window manager, the servers and the display, in that order."""
        stop_process(self.wm, grace=5.0)
        stop_process(self.jackd)
        self._remove_jack_leftovers()
        stop_process(self.pipewire)
        stop_process(self.xvfb, grace=5.0)

    def display_running(self):
        return self.xvfb is not None and self.xvfb.poll() is None

    def remove_folder(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    #--------------------------------------------------------------------------
    # Processes and tools
    def spawn(self, argv, log_name, env=None, stdout=None, pass_fds=()):
        """Starts a process in the run folder's home, its output appended to the log `log_name`."""
        return spawn(argv, os.path.join(self.dir, log_name), env if env is not None else self.tool_env(),
                     self.home, stdout=stdout, pass_fds=pass_fds)

    def tool_env(self):
        """Environment for the X and JACK tools run here, and the base of the host's."""
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "JACK_DEFAULT_SERVER", "DBUS_SESSION_BUS_ADDRESS",
                    "SESSION_MANAGER"):
            env.pop(key, None)
        if self.display is not None:
            env["DISPLAY"] = self.display
        env["JACK_DEFAULT_SERVER"] = self.jack_server_name
        env["JACK_NO_START_SERVER"] = "1"
        env["JACK_NO_AUDIO_RESERVATION"] = "1"
        env["ALSA_CONFIG_PATH"] = self.alsa_config_path
        for key in ("PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "LD_LIBRARY_PATH"):
            env.pop(key, None)
        # The run's own runtime folder, with or without PipeWire in it: nothing here finds the
        # user's sound server.
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        # The session manager remembers default sinks and stream targets there: one run's choices
        # must not reach the next.
        env["XDG_STATE_HOME"] = os.path.join(self.dir, "state")
        if self.use_pipewire:
            # The host and the JACK tools reach this run's PipeWire through its libjack.
            env["LD_LIBRARY_PATH"] = PIPEWIRE_JACK_LIBRARIES
        return env

    def run_tool(self, argv, timeout=DEFAULT_TIMEOUT, check=True):
        """Runs a short-lived tool against this display and sound server; returns stdout. A tool
        that does not answer in time has its threads saved to the run folder (where a JACK tool
        waits tells a stalled server from a stuck client) before it is killed."""
        with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.tool_env()) as tool:
            try:
                stdout, stderr = tool.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                save_threads(tool.pid, os.path.join(self.dir, "%s-threads-%d.txt" % (os.path.basename(argv[0]), tool.pid)))
                tool.kill()
                tool.communicate()
                raise
        if check and tool.returncode != 0:
            raise AssertionError("%s failed with status %d: %s"
                                 % (" ".join(argv), tool.returncode, stderr.decode(errors="replace")))
        return stdout.decode(errors="replace")

    def wait_for(self, condition, what, timeout=DEFAULT_TIMEOUT, interval=POLL_INTERVAL):
        """Polls `condition()` until it returns something truthy, and returns that; on time-out,
        fails with `what` and describe_failure()."""
        return wait_until(condition, what, self.describe_failure, timeout=timeout, interval=interval,
                          before_poll=self.before_poll)

    def use_alsa_config(self, text):
        """The ALSA configuration every process here reads from now on, instead of the machine's."""
        with open(self.alsa_config_path, "w", encoding="utf-8") as f:
            f.write(text)

    #--------------------------------------------------------------------------
    # X display and window manager
    def start_display(self):
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                    "%dx%dx24" % self.screen, "-nolisten", "tcp",
                                    # No server reset when the last client disconnects: a client
                                    # connecting during a reset (e.g. right after a probing
                                    # xdotool) would be refused.
                                    "-noreset"],
                                   "xvfb.log", pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            text = b""
            deadline = time.monotonic() + DEFAULT_TIMEOUT
            while not text.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.xvfb.poll() is not None:
                    raise AssertionError("Xvfb did not report a display number (see %s/xvfb.log)" % self.dir)
                ready, _, _ = select.select([read_fd], [], [], remaining)
                if ready:
                    chunk = os.read(read_fd, 64)
                    if not chunk:
                        raise AssertionError("Xvfb closed its display descriptor (see %s/xvfb.log)" % self.dir)
                    text += chunk
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
        self.display = ":" + text.decode().strip()
        self.wait_for(lambda: self.run_tool(["xdotool", "getdisplaygeometry"], check=False).strip()
                      == "%d %d" % self.screen, "the X display %s to answer" % self.display)

    def start_window_manager(self, name):
        if name == "openbox":
            argv = ["openbox", "--sm-disable"]
        else:
            if not shutil.which("mutter"):
                raise AssertionError("window_manager='mutter' was asked for, but mutter is not installed")
            launcher = shutil.which("dbus-run-session")
            if launcher:
                argv = [launcher, "--", "mutter", "--x11", "--replace", "--sm-disable"]
            elif shutil.which("dbus-launch"):
                argv = ["dbus-launch", "--exit-with-session", "mutter", "--x11", "--replace", "--sm-disable"]
            else:
                raise AssertionError("window_manager='mutter' needs dbus-run-session or dbus-launch")
        env = self.tool_env()
        env["HOME"] = self.home
        self.wm = self.spawn(argv, "wm.log", env=env)
        self.wait_for(self._window_manager_running, "the window manager %s to manage the display" % name)

    def _window_manager_running(self):
        if self.wm.poll() is not None:
            raise Abort("the window manager exited with status %s (see %s/wm.log)" % (self.wm.returncode, self.dir))
        out = self.run_tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id #" in out

    #--------------------------------------------------------------------------
    # JACK
    def start_jack(self, rate=None, period=None, wait=True):
        """Starts (or restarts) this run's JACK server with the dummy backend and waits until it
        answers (unless `wait` is false)."""
        if self.jackd is not None and self.jackd.poll() is None:
            raise AssertionError("the JACK server is already running")
        self.rate = rate or self.rate
        self.period = period or self.period
        self._jack_starts += 1
        # A generous client time-out: on a loaded 2-core machine the default 500 ms lets the
        # server refuse or drop a Debug-build client that is merely slow.
        self.jackd = self.spawn(["jackd", "--no-realtime", "-n", self.jack_server_name, "-t", "10000",
                                 "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
                                "jackd.log")
        if not wait:
            return
        self.wait_for(self._jack_answers, "the JACK server %s to answer" % self.jack_server_name,
                      timeout=JACK_START_TIMEOUT, interval=0.2)

    def jack_socket_states(self):
        """The states of the unix sockets on this run's JACK server address, from the kernel:
        "listening" for the server's own once it accepts clients, "pending" for each client
        connection that the server has not accepted yet (as when its process is stopped)."""
        path = "/dev/shm/jack_%s_%d_0" % (self.jack_server_name, os.getuid())
        states = []
        with open("/proc/net/unix") as f:
            next(f)
            for line in f:
                fields = line.split()
                if len(fields) >= 8 and fields[7] == path:
                    flags, state, inode = int(fields[3], 16), int(fields[5], 16), fields[6]
                    if flags & 0x10000:
                        states.append("listening")
                    elif state == 2 and inode == "0":
                        states.append("pending")
        return states

    def _jack_answers(self):
        if self.jackd.poll() is not None:
            raise Abort("jackd exited with status %s (see %s/jackd.log)" % (self.jackd.returncode, self.dir))
        result = subprocess.run(["jack_lsp"] + self.jack_server_args(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=self.tool_env(), timeout=JACK_START_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError("jack_lsp: " + " | ".join(result.stderr.decode(errors="replace").split("\n")[-4:]))
        return True

    def stop_jack(self):
        """Stops the JACK server (SIGTERM, then SIGKILL) and waits until it is gone."""
        if self.jackd is None:
            raise AssertionError("no JACK server was started")
        stop_process(self.jackd)

    def _remove_jack_leftovers(self):
        # Shared-memory segments and semaphores that a stopped client or server of this run's
        # (uniquely named) server left behind in /dev/shm.
        if self.jackd is None or self.jackd.poll() is None:
            return
        try:
            names = os.listdir("/dev/shm")
        except OSError:
            return
        for name in names:
            if name.startswith("jack") and ("_%s_" % self.jack_server_name) in name:
                try:
                    os.unlink(os.path.join("/dev/shm", name))
                except OSError:
                    pass

    def jack_server_args(self):
        # PipeWire's libjack knows no server names: its clients reach the run's PipeWire.
        return [] if self.use_pipewire else ["-s", self.jack_server_name]

    def jack_buffer_size(self):
        """The server's current period (PipeWire's quantum), in frames."""
        return int(self.run_tool(["jack_bufsize"]).split()[0])

    def jack_ports(self, connections=False):
        """Port names (with `connections`, a dict port -> list of connected ports).

        jack_lsp itself now and then never returns from jack_client_close (libjack 1.9.21: its
        main thread waits for a mutex of its own that no thread holds, seen with gdb) while the
        server answers everybody else. A query changes nothing, so one that hangs is killed and
        asked again."""
        argv = ["jack_lsp"] + self.jack_server_args() + (["-c"] if connections else [])
        for attempt in range(JACK_QUERY_ATTEMPTS):
            try:
                out = self.run_tool(argv, timeout=JACK_QUERY_TIMEOUT)
                break
            except subprocess.TimeoutExpired:
                if attempt == JACK_QUERY_ATTEMPTS - 1:
                    raise
        if not connections:
            return [line.strip() for line in out.splitlines() if line.strip()]
        ports, current = {}, None
        for line in out.splitlines():
            if not line.strip():
                continue
            if line[0].isspace():
                ports[current].append(line.strip())
            else:
                current = line.strip()
                ports[current] = []
        return ports

    #--------------------------------------------------------------------------
    # PipeWire
    def start_pipewire(self):
        """Starts (or restarts) this run's PipeWire, headless, with a null sink standing in for
        the sound card, and waits until its JACK clients see the sink's ports."""
        if self.pipewire is not None and self.pipewire.poll() is None:
            raise AssertionError("PipeWire is already running")
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        drop_ins = os.path.join(self.pipewire_config_home, "pipewire", "pipewire.conf.d")
        os.makedirs(drop_ins, exist_ok=True)
        with open(os.path.join(drop_ins, "test-output.conf"), "w", encoding="utf-8") as f:
            f.write(PIPEWIRE_SINK_CONFIG)
        env = self.tool_env()
        env["XDG_CONFIG_HOME"] = self.pipewire_config_home
        self.pipewire = self.spawn(["pipewire"], "pipewire.log", env=env)
        self.wait_for(self._pipewire_answers, "PipeWire to show the sink's ports", timeout=JACK_START_TIMEOUT,
                      interval=0.2)

    def _pipewire_answers(self):
        if self.pipewire.poll() is not None:
            raise Abort("pipewire exited with status %s (see %s/pipewire.log)" % (self.pipewire.returncode, self.dir))
        return set(PIPEWIRE_SINK_PLAYBACK + PIPEWIRE_SINK_MONITOR) <= set(self.jack_ports())

    def stop_pipewire(self):
        """Stops PipeWire (SIGTERM, then SIGKILL) and waits until it is gone."""
        if self.pipewire is None:
            raise AssertionError("PipeWire was not started")
        stop_process(self.pipewire)

    def set_pipewire_setting(self, key, value):
        """Sets one of PipeWire's "settings" metadata, e.g. clock.force-quantum, as a user would."""
        self.run_tool(["pw-metadata", "-n", "settings", "0", key, str(value)])
