# SPDX-License-Identifier: GPL-3.0-or-later
"""The host driver: runs the real FenlowHost binary in a rig (e2e_rig.py) with a HOME of its own,
and drives it from outside as a user would: its settings and instrument files, its windows
(xdotool), keys and clicks, screenshots (ImageMagick's `import`), recordings of what it plays
(jack_capture), its stderr and the stand-in instrument's probe file."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import wave
import xml.etree.ElementTree as ElementTree

from e2e_layout import close_button_point, main_window_size
from e2e_processes import DEFAULT_TIMEOUT, POLL_INTERVAL, Abort, forget, save_threads, stop_process, wait_until
from e2e_rig import SCREEN_HEIGHT, SCREEN_WIDTH

MAIN_WINDOW_NAME = "Fenlow Host"
MAIN_WINDOW_PATTERN = "^Fenlow Host$"

# The stand-in instrument's editor, and the main window around it.
STANDIN_EDITOR_SIZE = (800, 450)
WINDOW_WITH_STANDIN_EDITOR = main_window_size(STANDIN_EDITOR_SIZE)

# Lines in the host's stderr that fail a test whatever else it checked: the framework's (Debug
# build) and every sanitizer's report (a sanitized build). A report always fails, a deliberate
# crash's too: the host's own crash handler takes an instrument's crash before any sanitizer's.
STDERR_DEFECT_MARKERS = ("JUCE Assertion failure", "Leaked objects detected",
                         "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                         "runtime error:", "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")

# The supervisor's line for each life of the host that ended by a crash or a hang; a test that
# does not declare the crashes it causes (expect_crashes) fails on one, so that no test passes on a
# host that crashed and came back.
CRASH_LINE = re.compile(r"^FenlowHost: the host \(process \d+\) (crashed with|stopped answering and was ended by) ")

# Modal dialogs of the host that no test meets unless it waits for them: while one is up, a wait
# for anything else fails at once, naming it, instead of at its time-out (or the runner's).
WATCHED_DIALOGS = ("Select Audio Device",)
DIALOG_CHECK_INTERVAL = 0.5
# How many times a timed recording that ended before it was seen connected is made again.
CAPTURE_ATTEMPTS = 3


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


class HostDriver:
    """The host in a rig: its binary ($FENLOW_HOST), its HOME (the rig's home folder), settings,
    instrument and probe files, its process, windows, input, screenshots and recordings.

    It takes over the rig's waits: every wait (the rig's too) watches for the host's unexpected
    dialogs and, when it fails, describes the host's state. stop() stops the host and the
    helpers it started; the rig stays up."""

    def __init__(self, rig):
        self.host_binary = os.environ.get("FENLOW_HOST", "")
        if not self.host_binary:
            raise AssertionError("FENLOW_HOST is not set. Run the end-to-end tests through ctest "
                                 "(ctest -L e2e), or set FENLOW_HOST to the built FenlowHost binary "
                                 "and FENLOW_PLUGIN_DIR to the build's plugins folder.")
        if not os.access(self.host_binary, os.X_OK):
            raise AssertionError("FENLOW_HOST=%s is not an executable file; build the FenlowHost target first."
                                 % self.host_binary)
        self.rig = rig
        self.dir = rig.dir
        self.home = rig.home
        self.probe_path = os.path.join(self.home, "probe.log")
        self.settings_path = os.path.join(self.home, "Tavimor", "FenlowHost.xml")
        self.plugin_path = os.path.join(self.home, ".vst", "Fenlow.so")
        self.host_stdout_path = os.path.join(self.dir, "host.stdout")
        self.host_stderr_path = os.path.join(self.dir, "host.stderr")

        self.host = None
        # Run in front of the host's own command line (a time namespace, for instance).
        self.host_command_prefix = []
        self._screenshot_count = 0
        self._helpers = []
        self.expected_dialogs = set()
        self._dialogs_checked_at = 0.0
        self.expected_crashes = 0

        rig.before_poll = self._abort_on_unexpected_dialog
        rig.describe_failure = self.describe_failure

    def stop(self, failed=False):
        """Stops the host and the helpers; with `failed`, first takes a last screenshot. Returns
        notes for the report of a kept run folder."""
        notes = []
        if failed and self.rig.display_running():
            try:
                notes.append("last screenshot: " + self.save_screenshot(label="at-failure"))
            except Exception as e:  # noqa: BLE001
                notes.append("no screenshot at failure (%s)" % e)
        if self.host is not None:
            if self.host.poll() is None:
                notes.append("the host was still running at cleanup and was stopped")
            stop_process(self.host)
        for helper in self._helpers:
            stop_process(helper, grace=5.0)
        return notes

    #--------------------------------------------------------------------------
    # The host's environment, and waiting
    def host_env(self):
        env = self.rig.tool_env()
        env["HOME"] = self.home
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        env["XDG_DATA_HOME"] = os.path.join(self.home, ".local", "share")
        env["XDG_CACHE_HOME"] = os.path.join(self.home, ".cache")
        env["FENLOW_STANDIN_PROBE"] = self.probe_path
        return env

    def wait_for(self, condition, what, timeout=DEFAULT_TIMEOUT, interval=POLL_INTERVAL):
        """Polls `condition()` until it returns something truthy, and returns that. On time-out,
        fails with `what`, a screenshot and the end of the host's stderr."""
        return wait_until(condition, what, self.describe_failure, timeout=timeout, interval=interval,
                          before_poll=self._abort_on_unexpected_dialog)

    def expect_dialog(self, title):
        """Tells the dialog watch that this test expects the dialog titled `title`."""
        self.expected_dialogs.add(title)

    def _abort_on_unexpected_dialog(self):
        if self.host is None or self.rig.display is None:
            return
        now = time.monotonic()
        if now - self._dialogs_checked_at < DIALOG_CHECK_INTERVAL:
            return
        self._dialogs_checked_at = now
        for title in WATCHED_DIALOGS:
            if title not in self.expected_dialogs and self.find_windows(name="^%s$" % re.escape(title)):
                raise Abort('the dialog "%s" is up, and this test does not expect it' % title)

    def describe_failure(self, message):
        parts = [message]
        if self.rig.display_running():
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
            jack_threads = self.save_jack_threads()
            if jack_threads:
                parts.append("JACK server threads: " + jack_threads)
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
        if self.host is None or self.host.poll() is not None:
            return None
        return save_threads(self.host_life_pid() or self.host.pid, os.path.join(self.dir, "host-threads.txt"))

    def save_jack_threads(self):
        """The same for the rig's JACK server, which a stuck client, or a stall of its own, keeps
        from answering the tools."""
        jackd = self.rig.jackd
        if jackd is None or jackd.poll() is not None:
            return None
        return save_threads(jackd.pid, os.path.join(self.dir, "jackd-threads.txt"))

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
    def start_host(self, by_name=False):
        """Starts the host by its full path; `by_name` starts it as a desktop entry or a terminal
        does, by its bare name found through PATH (its folder first), from HOME."""
        if self.rig.display is None:
            raise AssertionError("open() the session before starting the host")
        if self.host_running():
            raise AssertionError("the host is already running in this session")
        env = self.host_env()
        argv = [self.host_binary]
        if by_name:
            env["PATH"] = os.path.dirname(self.host_binary) + os.pathsep + env.get("PATH", os.defpath)
            argv = [os.path.basename(self.host_binary)]
        stdout = open(self.host_stdout_path, "ab")
        try:
            self.host = self.rig.spawn(self.host_command_prefix + argv, "host.stderr", env=env, stdout=stdout)
        finally:
            stdout.close()
        return self.host

    def host_exit_code(self, timeout=DEFAULT_TIMEOUT):
        self.wait_for(lambda: self.host.poll() is not None, "the host to exit", timeout=timeout)
        forget(self.host)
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
        lines = self.host_stderr().splitlines()
        defects = [line for line in lines if any(marker in line for marker in STDERR_DEFECT_MARKERS)]
        crashes = self.crash_lines()
        if len(crashes) > self.expected_crashes:
            defects += ["%d crash(es) of the host where the test expects %d:" % (len(crashes), self.expected_crashes)]
            defects += crashes
        return defects

    def crash_lines(self):
        """The supervisor's lines for the lives of the host that ended by a crash or a hang."""
        return [line for line in self.host_stderr().splitlines() if CRASH_LINE.match(line)]

    def expect_crashes(self, count):
        """Tells the stderr check how many crashes (and hangs) of the host this test causes."""
        self.expected_crashes = count

    def host_process_ids(self):
        """The supervisor's process and the host's life under it, when one runs: the windows
        belong to the life."""
        if self.host is None or self.host.poll() is not None:
            return []
        ids = [self.host.pid]
        try:
            with open("/proc/%d/task/%d/children" % (self.host.pid, self.host.pid)) as f:
                ids += [int(p) for p in f.read().split()]
        except OSError:
            pass
        return ids

    def host_life_pid(self):
        """The process id of the host's current life (the supervisor's child), or None."""
        ids = self.host_process_ids()
        return ids[1] if len(ids) > 1 else None

    def wait_new_life(self, previous_pid, timeout=DEFAULT_TIMEOUT):
        """Waits until the supervisor runs a life other than `previous_pid`; returns its id."""
        def find():
            self._abort_if_host_gone()
            pid = self.host_life_pid()
            return pid if pid is not None and pid != previous_pid else None
        return self.wait_for(find, "the host started again after process %s ended" % previous_pid, timeout=timeout)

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
        out = self.rig.run_tool(["xdotool", "search"] + args, check=False)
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
        return self.rig.run_tool(["xdotool", "getwindowname", str(win)], check=False).rstrip("\n")

    def geometry(self, win):
        """Screen position and size of a window."""
        out = self.rig.run_tool(["xdotool", "getwindowgeometry", "--shell", str(win)])
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def host_windows(self):
        """Visible top-level windows of the host process: [(id, name, Geometry)]."""
        if self.host is None:
            return []
        return [(w, self.window_name(w), self.geometry(w))
                for pid in self.host_process_ids() for w in self.find_windows(pid=pid)]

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
        self.rig.run_tool(["xdotool", "mousemove", "--window", str(win), str(x), str(y), "click", str(button)])

    def key(self, *keys):
        """Presses and releases keys (xdotool key names, e.g. 'Return', 'Escape', 'ctrl+a')."""
        self.rig.run_tool(["xdotool", "key"] + list(keys))

    def key_down(self, key):
        self.rig.run_tool(["xdotool", "keydown", key])

    def key_up(self, key):
        self.rig.run_tool(["xdotool", "keyup", key])

    def button_down(self, win, x, y, button=1):
        """Holds the button down at (x, y) relative to the window's top-left corner."""
        self.rig.run_tool(["xdotool", "mousemove", "--window", str(win), str(x), str(y), "mousedown", str(button)])

    def button_up(self, button=1):
        self.rig.run_tool(["xdotool", "mouseup", str(button)])

    def type_text(self, text):
        self.rig.run_tool(["xdotool", "type", "--delay", "20", "--", text])

    def focused_window(self):
        out = self.rig.run_tool(["xdotool", "getwindowfocus", "-f"], check=False).strip()
        return int(out) if out.isdigit() else None

    def wait_focus(self, win, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda: self.focused_window() == win, "window %d to have the keyboard focus" % win,
                             timeout=timeout)

    #--------------------------------------------------------------------------
    # Screen
    def screenshot(self):
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.rig.tool_env(),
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


    #--------------------------------------------------------------------------
    # Sound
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

        # A timed recording that ended before its connections were seen (a JACK query that had to
        # be asked again can take longer than the recording) recorded nothing the test knows the
        # moment of: it is made again.
        for attempt in range(CAPTURE_ATTEMPTS):
            before = set(self.rig.jack_ports())
            process = self.rig.spawn(argv, "jack_capture.log")
            self._helpers.append(process)

            def connected():
                if process.poll() is not None:
                    if process.returncode == 0 and seconds is not None:
                        return "ended"
                    raise Abort("jack_capture exited early with status %s" % process.returncode)
                own = [p for p in self.rig.jack_ports(connections=True).items() if p[0] not in before]
                return len(own) >= len(ports) and all(links for _, links in own)
            if self.wait_for(connected, "jack_capture's ports to be connected to %s" % ", ".join(ports)) != "ended":
                return process, path
            forget(process)
        raise AssertionError(self.describe_failure("jack_capture ended %d times before its ports were seen connected"
                                                   % CAPTURE_ATTEMPTS))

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
        forget(process)
        if process.returncode != 0:
            raise AssertionError("jack_capture exited with status %d (see %s/jack_capture.log)"
                                 % (process.returncode, self.dir))
        return path
