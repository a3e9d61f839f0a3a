# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end harness for FenlowHost: runs the real binary in a private X display (and, when
asked, a private JACK server with the dummy backend) and drives it from outside with xdotool,
ImageMagick's `import`, jack_lsp and jack_capture.

Every wait polls a condition against a deadline; nothing sleeps for a fixed time to let the
host "settle". Every process started here is stopped by its id when the session closes, when
the Python process exits (atexit), when it gets SIGTERM/SIGINT, and, as a last resort, by the
kernel when this process dies (PR_SET_PDEATHSIG).

Typical use from unittest:

    class WindowTest(fenlow_e2e.HostTestCase):
        def test_something(self):
            s = self.open_session(jack=True)
            s.install_plugin("FenlowStandIn.so")
            s.start_host()
            win = s.wait_window("^Fenlow Host$")
            ...
            self.assertEqual(s.quit(), 0)

or as a context manager: `with HostSession() as s: ...`.
"""

import atexit
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ElementTree

DEFAULT_TIMEOUT = 30.0
JACK_START_TIMEOUT = 60.0
SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 1000
MAIN_WINDOW_NAME = "Fenlow Host"
MAIN_WINDOW_PATTERN = "^Fenlow Host$"

# The stand-in instrument's editor, and the main window around it (1-pixel border, 26-pixel title bar).
STANDIN_EDITOR_SIZE = (800, 450)
WINDOW_WITH_STANDIN_EDITOR = (STANDIN_EDITOR_SIZE[0] + 2, STANDIN_EDITOR_SIZE[1] + 28)

# Click points of the main window's title-bar controls, in window coordinates: a 1-pixel border,
# then the controls 3 pixels below the title bar's top and 20 high; each point is a control's
# centre. The close button sits 23 pixels in from the right edge (see close_button_point).
TITLE_BAR_CENTRE_Y = 4 + 10
OPTIONS_BUTTON = (11 + 32, TITLE_BAR_CENTRE_Y)
KEYBOARD_BUTTON = (86 + 32, TITLE_BAR_CENTRE_Y)
TEMPO_FIELD = (161 + 40, TITLE_BAR_CENTRE_Y)
BARE_TITLE_BAR = (400, TITLE_BAR_CENTRE_Y)       # between the tempo field and the close button


def close_button_point(window_width):
    return (window_width - 23 + 10, TITLE_BAR_CENTRE_Y)


# Lines in the host's stderr that fail a test whatever else it checked (Debug build).
STDERR_DEFECT_MARKERS = ("JUCE Assertion failure", "Leaked objects detected")

# A settings file that names the test JACK server's device, as the host writes it.
JACK_SETUP = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<PROPERTIES>\n'
              '  <VALUE name="audioSetup">\n'
              '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
              ' audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>\n'
              '  </VALUE>\n'
              '</PROPERTIES>\n')

# PipeWire's replacement for libjack, which a host on a PipeWire desktop loads instead of JACK's.
PIPEWIRE_JACK_LIBRARIES = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack"

# The null sink that stands in for a sound card under PipeWire, as its JACK clients see it.
PIPEWIRE_SINK = "Test Output"
PIPEWIRE_SINK_PLAYBACK = tuple("%s:playback_%s" % (PIPEWIRE_SINK, c) for c in ("FL", "FR"))
PIPEWIRE_SINK_MONITOR = tuple("%s:monitor_%s" % (PIPEWIRE_SINK, c) for c in ("FL", "FR"))

# Without a session manager nobody gives a new sink its ports: the sink is made with a port
# configuration of its own (playback ports, and monitor ports to record what it plays).
_PIPEWIRE_SINK_CONFIG = """context.objects = [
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

_POLL_INTERVAL = 0.05

# Modal dialogs of the host that no test meets unless it waits for them: while one is up, a wait
# for anything else fails at once, naming it, instead of at its time-out (or the runner's).
WATCHED_DIALOGS = ("Select Audio Device",)
_DIALOG_CHECK_INTERVAL = 0.5

# Reads what ALSA's file plug-in pipes to it at a sound card's pace: an ALSA configuration that
# routes "default" through it gives the host an audio device without a sound card.
PACED_SINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_sink.py")


class Abort(AssertionError):
    """Raised by a wait condition when waiting longer cannot help (e.g. a process died)."""
_STOP_GRACE = 10.0

#==============================================================================
# Every process still running that a session started, so that nothing outlives this process.
_live_processes = {}


def _forget(process):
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


def _stop_process(process, grace=_STOP_GRACE):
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

    _forget(process)
    return process.returncode


def _stop_all_live_processes():
    for process in list(_live_processes.values()):
        try:
            _stop_process(process, grace=2.0)
        except Exception:  # noqa: BLE001 - best effort on the way out
            pass


atexit.register(_stop_all_live_processes)


def _on_termination_signal(signum, _frame):
    _stop_all_live_processes()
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


#==============================================================================
class Screenshot:
    """The whole screen as 8-bit RGB, parsed from a binary PPM."""

    def __init__(self, ppm_bytes):
        self.ppm = ppm_bytes
        self.width, self.height, self.data = self._parse(ppm_bytes)

    @staticmethod
    def _parse(ppm):
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        pos += 1  # the single whitespace byte after maxval
        magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
        if magic != b"P6" or maxval != 255:
            raise ValueError("unexpected PPM header %r" % (fields,))
        data = ppm[pos:pos + width * height * 3]
        if len(data) != width * height * 3:
            raise ValueError("truncated PPM: %d of %d bytes" % (len(data), width * height * 3))
        return width, height, data

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) is outside the %dx%d screen" % (x, y, self.width, self.height))
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def row(self, x, y, width):
        i = (y * self.width + x) * 3
        return self.data[i:i + width * 3]

    def pixels_not(self, colour, x, y, width, height, exclude=None):
        """Pixels of the rectangle that are not `colour` (r, g, b), skipping the rectangles in
        `exclude`, as a list of (x, y, (r, g, b)). Screen coordinates."""
        want = bytes(colour) * width
        exclude = exclude or []
        found = []
        for yy in range(y, y + height):
            line = self.row(x, yy, width)
            if line == want:
                continue
            for xx in range(width):
                px = tuple(line[xx * 3:xx * 3 + 3])
                if px != tuple(colour) and not any(ex[0] <= x + xx < ex[0] + ex[2] and ex[1] <= yy < ex[1] + ex[3]
                                                   for ex in exclude):
                    found.append((x + xx, yy, px))
        return found

    def rows_not_uniform(self, x, y, width, height):
        """Rows of the rectangle whose pixels are not all the same colour: [(y, set of colours)]."""
        bad = []
        for yy in range(y, y + height):
            line = self.row(x, yy, width)
            if line != line[:3] * width:
                bad.append((yy, sorted({tuple(line[i:i + 3]) for i in range(0, len(line), 3)})))
        return bad

    def save_png(self, path):
        subprocess.run(["convert", "ppm:-", "png:" + path], input=self.ppm, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path


def pixel(img, x, y):
    """(r, g, b) of the screenshot at screen coordinates (x, y)."""
    return img.pixel(x, y)


def colour_of(argb):
    """0xffRRGGBB (or 0xRRGGBB) as an (r, g, b) tuple."""
    return ((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff)


#==============================================================================
class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return "Geometry(x=%d, y=%d, width=%d, height=%d)" % (self.x, self.y, self.width, self.height)

    def __eq__(self, other):
        return isinstance(other, Geometry) and self.rect() == other.rect()

    def rect(self):
        return (self.x, self.y, self.width, self.height)

    def size(self):
        return (self.width, self.height)

    def position(self):
        return (self.x, self.y)


def wav_levels(path, skip_seconds=0.0):
    """(peak, rms) of a 16- or 32-bit integer PCM WAV file over all channels, as fractions of
    full scale, from `skip_seconds` on. (0.0, 0.0) for a file without frames."""
    with wave.open(path, "rb") as w:
        width = w.getsampwidth()
        w.setpos(min(w.getnframes(), int(skip_seconds * w.getframerate())))
        frames = w.readframes(w.getnframes())
    if width not in (2, 4):
        raise ValueError("%s: %d-byte samples are not supported" % (path, width))
    count = len(frames) // width
    if count == 0:
        return 0.0, 0.0
    import array
    samples = array.array("h" if width == 2 else "i")
    samples.frombytes(frames[:count * width])
    if sys.byteorder != "little":
        samples.byteswap()
    full_scale = float(1 << (8 * width - 1))
    peak = max(abs(s) for s in samples) / full_scale
    rms = (sum(float(s) * s for s in samples) / count) ** 0.5 / full_scale
    return peak, rms


#==============================================================================
def stands_centred(position, size):
    """Whether a window of this size with its top-left corner at `position` stands centred on
    the screen, to the pixel that an odd difference leaves."""
    return abs(2 * position[0] + size[0] - SCREEN_WIDTH) <= 1 and abs(2 * position[1] + size[1] - SCREEN_HEIGHT) <= 1


class HostSession:
    """One run of FenlowHost in its own X display, optional window manager, optional JACK
    server, and a fresh temporary HOME.

    open() starts the display, the window manager and the JACK server; start_host() starts the
    binary. close() stops everything this session started and removes the temporary folder,
    unless the run failed (then it keeps it, with a last screenshot, and prints where)."""

    def __init__(self, *, jack=True, pipewire=False, rate=48000, period=512, window_manager=None, label="fenlow"):
        self.host_binary = os.environ.get("FENLOW_HOST", "")
        if not self.host_binary:
            raise AssertionError("FENLOW_HOST is not set. Run the end-to-end tests through ctest "
                                 "(ctest -L e2e), or set FENLOW_HOST to the built FenlowHost binary "
                                 "and FENLOW_PLUGIN_DIR to the build's plugins folder.")
        if not os.access(self.host_binary, os.X_OK):
            raise AssertionError("FENLOW_HOST=%s is not an executable file; build the FenlowHost target first."
                                 % self.host_binary)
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

        safe_label = re.sub(r"[^A-Za-z0-9_.-]+", "_", label)[-60:]
        self.dir = tempfile.mkdtemp(prefix="fenlow-e2e-%s-" % safe_label)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        self.probe_path = os.path.join(self.home, "probe.log")
        self.settings_path = os.path.join(self.home, "Tavimor", "FenlowHost.xml")
        self.plugin_path = os.path.join(self.home, ".vst", "Fenlow.so")
        self.host_stdout_path = os.path.join(self.dir, "host.stdout")
        self.host_stderr_path = os.path.join(self.dir, "host.stderr")
        # PipeWire's socket and its configuration, private to this session.
        self.runtime_dir = os.path.join(self.dir, "run")
        self.pipewire_config_home = os.path.join(self.dir, "pipewire-config")

        # ALSA reads this file instead of the machine's configuration: empty unless a test says
        # otherwise (use_alsa_config), ALSA lists no device, whatever plug-ins the machine has.
        self.alsa_config_path = os.path.join(self.dir, "asound.conf")
        self.use_alsa_config("")

        # Unique for this session, used even without a server so the host can never find
        # another run's (or the user's) default server.
        # Short on purpose: libjack's clients overrun a buffer (a heap corruption in jack_lsp)
        # when the server's name reaches 24 characters.
        self.jack_server_name = "fe%d%s" % (os.getpid(), os.path.basename(self.dir).rsplit("-", 1)[-1][:4])

        self.display = None
        self.xvfb = None
        self.wm = None
        self.jackd = None
        self.pipewire = None
        self.host = None
        self._jack_starts = 0
        self._screenshot_count = 0
        self._helpers = []
        self._closed = False
        self.expected_dialogs = set()
        self._dialogs_checked_at = 0.0

    #--------------------------------------------------------------------------
    def __enter__(self):
        self.open()
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close(failed=exc_type is not None)
        return False

    def open(self):
        try:
            self.start_display()
            if self.window_manager:
                self.start_window_manager(self.window_manager)
            if self.use_jack:
                self.start_jack()
            if self.use_pipewire:
                self.start_pipewire()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def close(self, failed=False):
        """Stops everything; keeps the folder (and prints where) if `failed`. Raises
        AssertionError if the host wrote framework assertion or leak lines to stderr."""
        if self._closed:
            return
        self._closed = True
        notes = []
        try:
            if failed and self.xvfb is not None and self.xvfb.poll() is None:
                try:
                    notes.append("last screenshot: " + self.save_screenshot(label="at-failure"))
                except Exception as e:  # noqa: BLE001
                    notes.append("no screenshot at failure (%s)" % e)
            if self.host is not None:
                if self.host.poll() is None:
                    notes.append("the host was still running at cleanup and was stopped")
                _stop_process(self.host)
            for helper in self._helpers:
                _stop_process(helper, grace=5.0)
            _stop_process(self.wm, grace=5.0)
            _stop_process(self.jackd)
            self._remove_jack_leftovers()
            _stop_process(self.pipewire)
            _stop_process(self.xvfb, grace=5.0)
        finally:
            defects = self.stderr_defects()
            if failed or defects:
                sys.stderr.write("\n[fenlow e2e] %s: kept the run's files in %s (%s)\n"
                                 % (self.label, self.dir, "; ".join(notes) or "host logs, settings, probe"))
            else:
                shutil.rmtree(self.dir, ignore_errors=True)
        if defects:
            raise AssertionError("The host reported defects on stderr (%s):\n%s"
                                 % (self.host_stderr_path, "\n".join(defects)))

    #--------------------------------------------------------------------------
    # Processes
    def _spawn(self, argv, log_name, env=None, stdout=None, pass_fds=()):
        log = open(os.path.join(self.dir, log_name), "ab")
        try:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                       stdout=stdout if stdout is not None else log, stderr=log,
                                       env=env if env is not None else self.tool_env(),
                                       cwd=self.home, pass_fds=pass_fds, preexec_fn=_child_setup)
        finally:
            log.close()
        _live_processes[process.pid] = process
        return process

    def tool_env(self):
        """Environment for the X and JACK tools this harness runs."""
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
        # The session's own runtime folder, with or without PipeWire in it: the host never finds
        # the user's sound server.
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        if self.use_pipewire:
            # The host and the JACK tools reach this session's PipeWire through its libjack.
            env["LD_LIBRARY_PATH"] = PIPEWIRE_JACK_LIBRARIES
        return env

    def host_env(self):
        env = self.tool_env()
        env["HOME"] = self.home
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        env["XDG_DATA_HOME"] = os.path.join(self.home, ".local", "share")
        env["XDG_CACHE_HOME"] = os.path.join(self.home, ".cache")
        env["FENLOW_STANDIN_PROBE"] = self.probe_path
        return env

    def run_tool(self, argv, timeout=DEFAULT_TIMEOUT, check=True):
        """Runs a short-lived tool against this session's display/JACK server; returns stdout."""
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.tool_env(), timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s failed with status %d: %s"
                                 % (" ".join(argv), result.returncode, result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    #--------------------------------------------------------------------------
    # Waiting
    def wait_for(self, condition, what, timeout=DEFAULT_TIMEOUT, interval=_POLL_INTERVAL):
        """Polls `condition()` until it returns something truthy, and returns that. On time-out,
        fails with `what`, a screenshot and the end of the host's stderr."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                self._abort_on_unexpected_dialog()
                value = condition()
                if value:
                    return value
            except Abort as e:
                raise AssertionError(self.describe_failure("gave up waiting for %s: %s" % (what, e))) from None
            except AssertionError as e:
                last_error = e
            if time.monotonic() >= deadline:
                break
            time.sleep(interval)
        raise AssertionError(self.describe_failure("timed out after %gs waiting for %s%s"
                                                   % (timeout, what,
                                                      " (last: %s)" % last_error if last_error else "")))

    def expect_dialog(self, title):
        """Tells the dialog watch that this test expects the dialog titled `title`."""
        self.expected_dialogs.add(title)

    def _abort_on_unexpected_dialog(self):
        if self.host is None or self.display is None:
            return
        now = time.monotonic()
        if now - self._dialogs_checked_at < _DIALOG_CHECK_INTERVAL:
            return
        self._dialogs_checked_at = now
        for title in WATCHED_DIALOGS:
            if title not in self.expected_dialogs and self.find_windows(name="^%s$" % re.escape(title)):
                raise Abort('the dialog "%s" is up, and this test does not expect it' % title)

    def describe_failure(self, message):
        parts = [message]
        if self.xvfb is not None and self.xvfb.poll() is None:
            try:
                parts.append("screenshot: " + self.save_screenshot(label="failure"))
            except Exception as e:  # noqa: BLE001
                parts.append("no screenshot (%s)" % e)
        if self.host is not None:
            parts.append("host %s" % ("running" if self.host.poll() is None
                                      else "exited with status %s" % self.host.returncode))
            threads = self.save_host_threads()
            if threads:
                parts.append("host threads: " + threads)
            # Repeated lines (e.g. the framework's X error reports) are shown once, with a count.
            lines = []
            for line in self.host_stderr().splitlines():
                if lines and lines[-1][0] == line:
                    lines[-1][1] += 1
                else:
                    lines.append([line, 1])
            tail = "\n".join(l if n == 1 else "%s  [x%d]" % (l, n) for l, n in lines[-25:])
            if tail:
                parts.append("host stderr (end):\n" + tail)
        parts.append("run folder: " + self.dir)
        return "\n".join(parts)

    def save_host_threads(self):
        """Writes every thread's stack of the running host to the run folder and returns the
        file's path (None when the host is not running or gdb is missing): a host that stopped
        answering shows there where it waits."""
        if self.host is None or self.host.poll() is not None or shutil.which("gdb") is None:
            return None
        path = os.path.join(self.dir, "host-threads.txt")
        try:
            with open(path, "wb") as out:
                subprocess.run(["gdb", "-p", str(self.host.pid), "-batch", "-nx", "-ex", "thread apply all bt 40"],
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as e:
            return "none (%s)" % e
        return path

    #--------------------------------------------------------------------------
    # X display and window manager
    def start_display(self):
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                     "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-nolisten", "tcp",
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
                      == "%d %d" % (SCREEN_WIDTH, SCREEN_HEIGHT), "the X display %s to answer" % self.display)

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
        self.wm = self._spawn(argv, "wm.log", env=env)
        self.wait_for(self._window_manager_running, "the window manager %s to manage the display" % name)

    def _window_manager_running(self):
        if self.wm.poll() is not None:
            raise Abort("the window manager exited with status %s (see %s/wm.log)"
                                 % (self.wm.returncode, self.dir))
        out = self.run_tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id #" in out

    #--------------------------------------------------------------------------
    # JACK
    def start_jack(self, rate=None, period=None, wait=True):
        """Starts (or restarts) this session's JACK server with the dummy backend and waits
        until it answers (unless `wait` is false)."""
        if self.jackd is not None and self.jackd.poll() is None:
            raise AssertionError("the JACK server is already running")
        self.rate = rate or self.rate
        self.period = period or self.period
        self._jack_starts += 1
        # A generous client time-out: on a loaded 2-core machine the default 500 ms lets the
        # server refuse or drop a Debug-build client that is merely slow.
        self.jackd = self._spawn(["jackd", "--no-realtime", "-n", self.jack_server_name, "-t", "10000",
                                  "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
                                 "jackd.log")
        if not wait:
            return
        self.wait_for(self._jack_answers, "the JACK server %s to answer" % self.jack_server_name,
                      timeout=JACK_START_TIMEOUT, interval=0.2)

    def jack_socket_states(self):
        """The states of the unix sockets on this session's JACK server address, from the kernel:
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
        result = subprocess.run(["jack_lsp"] + self._jack_server_args(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=self.tool_env(), timeout=JACK_START_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError("jack_lsp: " + " | ".join(result.stderr.decode(errors="replace").split("\n")[-4:]))
        return True

    def stop_jack(self):
        """Stops the JACK server (SIGTERM, then SIGKILL) and waits until it is gone."""
        if self.jackd is None:
            raise AssertionError("no JACK server was started")
        _stop_process(self.jackd)

    def _remove_jack_leftovers(self):
        # Shared-memory segments and semaphores that a stopped client or server of this
        # session's (uniquely named) server left behind in /dev/shm.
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

    def _jack_server_args(self):
        # PipeWire's libjack knows no server names: its clients reach the session's PipeWire.
        return [] if self.use_pipewire else ["-s", self.jack_server_name]

    def jack_buffer_size(self):
        """The server's current period (PipeWire's quantum), in frames."""
        return int(self.run_tool(["jack_bufsize"]).split()[0])

    def jack_ports(self, connections=False):
        """Port names (with `connections`, a dict port -> list of connected ports)."""
        out = self.run_tool(["jack_lsp"] + self._jack_server_args() + (["-c"] if connections else []))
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
        """Starts (or restarts) this session's PipeWire, headless, with a null sink standing in
        for the sound card, and waits until its JACK clients see the sink's ports."""
        if self.pipewire is not None and self.pipewire.poll() is None:
            raise AssertionError("PipeWire is already running")
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        drop_ins = os.path.join(self.pipewire_config_home, "pipewire", "pipewire.conf.d")
        os.makedirs(drop_ins, exist_ok=True)
        with open(os.path.join(drop_ins, "test-output.conf"), "w", encoding="utf-8") as f:
            f.write(_PIPEWIRE_SINK_CONFIG)
        env = self.tool_env()
        env["XDG_CONFIG_HOME"] = self.pipewire_config_home
        self.pipewire = self._spawn(["pipewire"], "pipewire.log", env=env)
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
        _stop_process(self.pipewire)

    def set_pipewire_setting(self, key, value):
        """Sets one of PipeWire's "settings" metadata, e.g. clock.force-quantum, as a user would."""
        self.run_tool(["pw-metadata", "-n", "settings", "0", key, str(value)])

    def start_capture(self, file_name, ports=("system:playback_1", "system:playback_2"), seconds=None, bits=16):
        """Starts jack_capture recording `ports` (16-bit WAV; with bits=None the graph's own 32-bit
        float samples, NaN and infinities included) and waits until its inputs are connected.
        Returns (process, path); wait_capture() finishes it."""
        path = os.path.join(self.dir, file_name)
        argv = ["jack_capture", "--daemon"] + (["-b", str(bits)] if bits is not None else []) + ["-c", str(len(ports))]
        for port in ports:
            argv += ["--port", port]
        if seconds is not None:
            argv += ["-d", str(seconds)]
        argv.append(path)
        before = set(self.jack_ports())
        process = self._spawn(argv, "jack_capture.log")
        self._helpers.append(process)

        def connected():
            if process.poll() is not None:
                raise Abort("jack_capture exited early with status %s" % process.returncode)
            own = [p for p in self.jack_ports(connections=True).items() if p[0] not in before]
            return len(own) >= len(ports) and all(links for _, links in own)
        self.wait_for(connected, "jack_capture's ports to be connected to %s" % ", ".join(ports))
        return process, path

    def record_held_key(self, key, file_name, seconds, note_on, note_off, after=0,
                        ports=("system:playback_1", "system:playback_2"), bits=16):
        """Records `ports` (the server's playback ports) for `seconds` while `key` is held: waits
        for the probe's `note_on` line and the recording's end, releases the key (also on failure)
        and waits for the `note_off` line, both from probe line `after` on. Returns the WAV's path."""
        capture = self.start_capture(file_name, ports=ports, seconds=seconds, bits=bits)
        self.key_down(key)
        try:
            self.wait_probe(note_on, after=after)
            self.wait_capture(capture)
        finally:
            self.key_up(key)
        self.wait_probe(note_off, after=after)
        return capture[1]

    def wait_capture(self, capture, timeout=DEFAULT_TIMEOUT, stop=False):
        """Waits for a timed capture to end (or, with `stop`, ends it like Ctrl-C); returns the path."""
        process, path = capture
        if stop and process.poll() is None:
            process.send_signal(signal.SIGINT)
        self.wait_for(lambda: process.poll() is not None, "jack_capture to finish %s" % path, timeout=timeout)
        _forget(process)
        if process.returncode != 0:
            raise AssertionError("jack_capture exited with status %d (see %s/jack_capture.log)"
                                 % (process.returncode, self.dir))
        return path

    #--------------------------------------------------------------------------
    # The host's files
    def install_plugin(self, name):
        """Copies $FENLOW_PLUGIN_DIR/<name> to $HOME/.vst/Fenlow.so."""
        plugin_dir = os.environ.get("FENLOW_PLUGIN_DIR", "")
        if not plugin_dir:
            raise AssertionError("FENLOW_PLUGIN_DIR is not set; run through ctest or point it at <build>/plugins")
        source = os.path.join(plugin_dir, name)
        if not os.path.isfile(source):
            raise AssertionError("%s does not exist; build the stand-in instruments (fenlow_standin, "
                                 "fenlow_standin_noeditor) first" % source)
        os.makedirs(os.path.dirname(self.plugin_path), exist_ok=True)
        shutil.copyfile(source, self.plugin_path)

    def use_alsa_config(self, text):
        """The ALSA configuration the host (and every tool) reads from now on, instead of the
        machine's."""
        with open(self.alsa_config_path, "w", encoding="utf-8") as f:
            f.write(text)

    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w", encoding="utf-8") as f:
            f.write(text)

    def settings_text(self):
        with open(self.settings_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def read_settings(self):
        """The settings file as {name: VALUE element}; fails if it is missing or not the
        PROPERTIES document."""
        if not os.path.isfile(self.settings_path):
            raise AssertionError("no settings file at %s" % self.settings_path)
        try:
            root = ElementTree.parse(self.settings_path).getroot()
        except ElementTree.ParseError as e:
            raise AssertionError("the settings file is not XML (%s):\n%s" % (e, self.settings_text()))
        if root.tag != "PROPERTIES":
            raise AssertionError("the settings file's root is <%s>, not <PROPERTIES>" % root.tag)
        return {value.get("name"): value for value in root.findall("VALUE")}

    def audio_setup(self):
        """The "audioSetup" entry: None when it holds an empty value, else its DEVICESETUP element.
        Fails if the entry is missing or holds anything else."""
        values = self.read_settings()
        if "audioSetup" not in values:
            raise AssertionError("the settings have no audioSetup entry:\n" + self.settings_text())
        value = values["audioSetup"]
        children = list(value)
        if not children and value.get("val", None) == "":
            return None
        if len(children) == 1 and children[0].tag == "DEVICESETUP":
            return children[0]
        raise AssertionError("audioSetup is neither empty nor one DEVICESETUP:\n" + self.settings_text())

    def probe_lines(self):
        try:
            with open(self.probe_path, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def wait_probe(self, pattern, timeout=DEFAULT_TIMEOUT, after=0):
        """Waits for a probe line (from index `after` on) that matches the regular expression
        `pattern` in full; returns (index, line)."""
        regex = re.compile(pattern)

        def find():
            lines = self.probe_lines()
            if self.host is not None and self.host.poll() is not None and not any(
                    regex.fullmatch(line) for line in lines[after:]):
                raise Abort("the host exited with status %s" % self.host.returncode)
            for i in range(after, len(lines)):
                if regex.fullmatch(lines[i]):
                    return (i, lines[i])
            return None
        return self.wait_for(find, "a probe line matching %r; probe so far: %r" % (pattern, self.probe_lines()[-20:]),
                             timeout=timeout)

    #--------------------------------------------------------------------------
    # The host
    def start_host(self):
        if self.display is None:
            raise AssertionError("open() the session before starting the host")
        if self.host_running():
            raise AssertionError("the host is already running in this session")
        stdout = open(self.host_stdout_path, "ab")
        try:
            self.host = self._spawn([self.host_binary], "host.stderr", env=self.host_env(), stdout=stdout)
        finally:
            stdout.close()
        return self.host

    def host_exit_code(self, timeout=DEFAULT_TIMEOUT):
        self.wait_for(lambda: self.host.poll() is not None, "the host to exit", timeout=timeout)
        _forget(self.host)
        return self.host.returncode

    def host_running(self):
        return self.host is not None and self.host.poll() is None

    def host_stderr(self):
        try:
            with open(self.host_stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stderr_defects(self):
        return [line for line in self.host_stderr().splitlines()
                if any(marker in line for marker in STDERR_DEFECT_MARKERS)]

    def quit(self, timeout=DEFAULT_TIMEOUT):
        """Clicks the main window's close button and returns the host's exit status."""
        win = self.find_window(MAIN_WINDOW_PATTERN)
        if win is None:
            raise AssertionError(self.describe_failure("quit(): the main window is not showing"))
        self.click(win, *close_button_point(self.geometry(win).width))
        return self.host_exit_code(timeout)

    #--------------------------------------------------------------------------
    # Windows
    def _search(self, args):
        out = self.run_tool(["xdotool", "search"] + args, check=False)
        return [int(w) for w in out.split()]

    def find_windows(self, name=None, pid=None, visible=True):
        """Window ids matching a name regular expression and/or the process id."""
        args = ["--onlyvisible"] if visible else []
        if name is not None and pid is not None:
            args += ["--all", "--pid", str(pid), "--name", name]
        elif pid is not None:
            args += ["--pid", str(pid)]
        else:
            args += ["--name", name if name is not None else ".*"]
        return self._search(args)

    def _abort_if_host_gone(self):
        if self.host is not None and self.host.poll() is not None:
            raise Abort("the host exited with status %s" % self.host.returncode)

    def find_window(self, name):
        found = self.find_windows(name=name)
        return found[0] if found else None

    def wait_window(self, name, timeout=DEFAULT_TIMEOUT):
        """Waits until a visible window whose title matches the regular expression `name` exists;
        returns its id. A watched dialog that the pattern names is expected from then on."""
        self.expected_dialogs.update(t for t in WATCHED_DIALOGS if re.fullmatch(name, t))
        def find():
            self._abort_if_host_gone()
            return self.find_window(name)
        return self.wait_for(find, "a visible window named %r" % name, timeout=timeout)

    def wait_window_gone(self, win, timeout=DEFAULT_TIMEOUT):
        self.wait_for(lambda: win not in self.find_windows(), "window %d to close" % win, timeout=timeout)

    def window_name(self, win):
        return self.run_tool(["xdotool", "getwindowname", str(win)], check=False).rstrip("\n")

    def geometry(self, win):
        """Screen position and size of a window."""
        out = self.run_tool(["xdotool", "getwindowgeometry", "--shell", str(win)])
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def host_windows(self):
        """Visible top-level windows of the host process: [(id, name, Geometry)]."""
        if self.host is None:
            return []
        return [(w, self.window_name(w), self.geometry(w)) for w in self.find_windows(pid=self.host.pid)]

    def wait_host_window(self, predicate, what, timeout=DEFAULT_TIMEOUT):
        """Waits for a visible host window for which predicate(name, geometry) holds; returns its id."""
        def find():
            self._abort_if_host_gone()
            for w, name, g in self.host_windows():
                if predicate(name, g):
                    return w
            return None
        return self.wait_for(find, what, timeout=timeout)

    def wait_geometry(self, win, predicate, what, timeout=DEFAULT_TIMEOUT):
        """Waits until predicate(Geometry) holds for the window; returns that geometry."""
        return self.wait_for(lambda: (lambda g: g if predicate(g) else None)(self.geometry(win)), what, timeout=timeout)

    def wait_centred(self, win, size, timeout=DEFAULT_TIMEOUT):
        """Waits until the window stands centred on the screen at the given size; returns its
        geometry. A window manager frames and places a new window after it is mapped, so the
        window may show for a moment where its frame was made before it settles."""
        return self.wait_geometry(win, lambda g: g.size() == size and stands_centred(g.position(), size),
                                  "the window to stand centred at its size %r" % (size,), timeout=timeout)

    def wait_instrument_shown(self, main):
        """Waits until the main window has taken the stand-in editor's size, as a user sees the
        instrument appear before playing; the window changes size and content until then."""
        return self.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the instrument's editor")

    #--------------------------------------------------------------------------
    # Input
    def click(self, win, x, y, button=1):
        """Clicks at (x, y) relative to the window's top-left corner."""
        self.run_tool(["xdotool", "mousemove", "--window", str(win), str(x), str(y), "click", str(button)])

    def key(self, *keys):
        """Presses and releases keys (xdotool key names, e.g. 'Return', 'Escape', 'ctrl+a')."""
        self.run_tool(["xdotool", "key"] + list(keys))

    def key_down(self, key):
        self.run_tool(["xdotool", "keydown", key])

    def key_up(self, key):
        self.run_tool(["xdotool", "keyup", key])

    def button_down(self, win, x, y, button=1):
        """Holds the button down at (x, y) relative to the window's top-left corner."""
        self.run_tool(["xdotool", "mousemove", "--window", str(win), str(x), str(y), "mousedown", str(button)])

    def button_up(self, button=1):
        self.run_tool(["xdotool", "mouseup", str(button)])

    def type_text(self, text):
        self.run_tool(["xdotool", "type", "--delay", "20", "--", text])

    def focused_window(self):
        out = self.run_tool(["xdotool", "getwindowfocus", "-f"], check=False).strip()
        return int(out) if out.isdigit() else None

    def wait_focus(self, win, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda: self.focused_window() == win, "window %d to have the keyboard focus" % win,
                             timeout=timeout)

    #--------------------------------------------------------------------------
    # Screen
    def screenshot(self):
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.tool_env(),
                             timeout=DEFAULT_TIMEOUT, check=True).stdout
        return Screenshot(ppm)

    def save_screenshot(self, img=None, label="screen"):
        """Saves a screenshot (a new one unless `img` is given) as PNG in the run folder; returns its path."""
        img = img or self.screenshot()
        self._screenshot_count += 1
        return img.save_png(os.path.join(self.dir, "%02d-%s.png" % (self._screenshot_count, label)))

    def wait_screen(self, check, what, timeout=DEFAULT_TIMEOUT):
        """Takes screenshots until check(img) returns an empty list of problems; returns that
        screenshot. On time-out, fails with the last problems found."""
        last = {"problems": None}

        def attempt():
            img = self.screenshot()
            problems = check(img)
            last["problems"] = problems
            return img if not problems else None
        try:
            return self.wait_for(attempt, what, timeout=timeout, interval=0.2)
        except AssertionError as e:
            problems = last["problems"] or []
            raise AssertionError("%s\nproblems in the last screenshot (%d): %s"
                                 % (e, len(problems), problems[:10])) from None


#==============================================================================
class HostTestCase(unittest.TestCase):
    """unittest base: open_session() gives a started HostSession that is closed (everything
    stopped, the folder kept if the test failed) when the test ends."""

    def open_session(self, **kwargs):
        session = HostSession(label=self.id().split(".", 1)[-1], **kwargs)
        self.addCleanup(self._close_session, session)
        session.open()
        return session

    def _close_session(self, session):
        session.close(failed=self.has_failed())

    def has_failed(self):
        """Whether this test (or one of its subtests) has failed or erred so far. (During
        cleanups unittest's own outcome flag reads as success, so the result is asked.)"""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        for test, _ in list(getattr(result, "failures", [])) + list(getattr(result, "errors", [])):
            if test is self or getattr(test, "test_case", None) is self:
                return True
        return False

    def dismiss_alert(self, session, title, key="Return", timeout=DEFAULT_TIMEOUT):
        """Waits for the alert window titled `title`, presses `key`, and waits until it is gone."""
        alert = session.wait_window("^%s$" % re.escape(title), timeout=timeout)
        session.wait_focus(alert)
        session.key(key)
        session.wait_window_gone(alert)
        return alert
