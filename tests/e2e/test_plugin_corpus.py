# SPDX-License-Identifier: GPL-3.0-or-later
"""Every VST 2.4 plug-in file Debian 12 packages for Linux, placed at the instrument's path: the
host plays what it can and refuses only what would take it down.

The packages are fetched with `apt-get download` into a cache that outlives the test
(FENLOW_CORPUS_CACHE, in the build tree through CTest) and unpacked into the test's own folder,
never installed. First the instrument check program, as the host runs it, tries every file; then
the real host, end to end, loads each package's first few files and every file whose verdict is not
"passed": each shows its editor (or "Couldn't create UI" when it has none), or is refused with the
stage and signal when the check found it crashing, the host alive and quitting with 0. A refused
file is then loaded by the host without its check program, to show that it would have taken the
host down: no plug-in that the host can play is refused."""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from fenlow_e2e import JACK_SETUP, MAIN_WINDOW_PATTERN, HostSession

PACKAGES = ("dpf-plugins-vst", "iem-plugin-suite-vst", "dragonfly-reverb-vst", "zynaddsubfx-vst", "amsynth",
            "lsp-plugins-vst")
# Where Linux VST 2.4 plug-ins lie (the packages' own folders under these, and symbolic links
# between them, are followed once).
PLUGIN_FOLDERS = ("usr/lib/vst", "usr/lib/lxvst")
FIRST_FEW = 3
CHECK_TIMEOUT = 20          # the host's own time-out for its check
GREY_WINDOW = (1175 + 2, 730 + 28)
SIGNAL_NAMES = {int(s): s.name for s in signal.Signals}


class CorpusSession(HostSession):
    """A session whose host may meet the framework's assertions about third-party plug-ins (some
    leave AEffect::object empty): only leaked objects are defects here."""

    def stderr_defects(self):
        return [line for line in self.host_stderr().splitlines() if "Leaked objects detected" in line]


def fetch_packages(cache):
    """The packages' .deb files, fetched into `cache` once."""
    os.makedirs(cache, exist_ok=True)
    missing = [p for p in PACKAGES if not glob.glob(os.path.join(cache, "%s_*.deb" % p))]
    if missing:
        result = subprocess.run(["apt-get", "download"] + missing, cwd=cache, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("apt-get download %s failed:\n%s" % (" ".join(missing), result.stderr))
    return {p: glob.glob(os.path.join(cache, "%s_*.deb" % p))[0] for p in PACKAGES}


def unpack(deb, root):
    """The VST plug-in files a package holds, unpacked under `root`, each once."""
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    names = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
    files = []
    for line in names.splitlines():
        # "-rw-r--r-- root/root 18464 2023-01-29 10:00 ./usr/lib/vst/lsp-plugins/x.so": regular files only.
        if not line.startswith("-"):
            continue
        path = line.split(" ./", 1)[1]
        real = os.path.realpath(os.path.join(root, path))
        in_folder = any(path.startswith(folder + "/") for folder in PLUGIN_FOLDERS) or "/vst/" in path
        if path.endswith(".so") and in_folder and real not in files:
            files.append(real)
    return sorted(files)


def place(session, plugin):
    """Puts the plug-in file at the instrument's path, with the files of the folder it came from
    beside it (linked), as some plug-ins load a library of their own from their folder."""
    folder = os.path.dirname(session.plugin_path)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(plugin, session.plugin_path)
    source = os.path.dirname(plugin)
    for name in os.listdir(source):
        if os.path.join(source, name) != plugin and name != os.path.basename(session.plugin_path):
            os.symlink(os.path.join(source, name), os.path.join(folder, name))


def check_verdict(session, check_program, plugin):
    """The check program's verdict on the plug-in placed at the instrument's path, as the host
    reads it: "passed", "unusable", or what ended the process at which stage."""
    place(session, plugin)
    reports = os.path.join(session.dir, "check-reports")
    try:
        status = subprocess.run(["bash", "-c", 'exec "$0" "$1" 3>"$2"', check_program, session.plugin_path, reports],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=session.host_env(), cwd=session.home, timeout=CHECK_TIMEOUT).returncode
    except subprocess.TimeoutExpired:
        status = None
    with open(reports, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    stage = next((line[len("stage "):] for line in reversed(lines) if line.startswith("stage ")), "loading")
    if status is None:
        return "stopped answering at %s (no answer within %d seconds)" % (stage, CHECK_TIMEOUT)
    if status == 0 and lines and lines[-1] == "passed":
        return "passed"
    if lines and lines[-1].startswith("unusable"):
        return "unusable"
    if status < 0:
        return "crashed at %s (%s)" % (stage, SIGNAL_NAMES.get(-status, "signal %d" % -status))
    return "ended at %s (exit status %d)" % (stage, status)


def editor_fills_window(session, main):
    """Whether the main window has taken the size of a window inside it (the editor, which the
    plug-in may have made without naming its process), as the user sees an instrument appear: a
    window still changing size is not there yet."""
    size = session.geometry(main).size()
    if size == GREY_WINDOW:
        return False
    tree = session.run_tool(["xwininfo", "-tree", "-id", str(main)], check=False)
    inside = {(int(w), int(h)) for w, h in re.findall(r"\s(\d+)x(\d+)\+-?\d+\+-?\d+\s", tree)}
    return (size[0] - 2, size[1] - 28) in inside


STAGE_WORDS = {"loading": "loading the file", "opening": "opening", "processing": "processing",
               "editor": "opening its editor", "closing": "closing"}


class PluginCorpusTest(unittest.TestCase):
    def test_every_debian_plugin_is_played_or_refused_only_when_it_would_take_the_host_down(self):
        started = time.monotonic()
        cache = os.environ.get("FENLOW_CORPUS_CACHE") or os.path.join(tempfile.gettempdir(), "fenlow-plugin-corpus")
        debs = fetch_packages(cache)
        host_binary = os.environ["FENLOW_HOST"]
        check_program = os.path.join(os.path.dirname(host_binary), "FenlowInstrumentCheck")

        s = CorpusSession(jack=True, label="corpus").open()
        failed = []
        try:
            root = os.path.join(s.dir, "corpus")
            plugins = {package: unpack(deb, root) for package, deb in debs.items()}
            for package, files in plugins.items():
                self.assertTrue(files, "%s holds no VST plug-in file" % package)

            verdicts = {}
            for files in plugins.values():
                for plugin in files:
                    verdicts[plugin] = check_verdict(s, check_program, plugin)
            checked = time.monotonic()

            chosen = [p for files in plugins.values() for p in files[:FIRST_FEW]]
            chosen += [p for p, v in verdicts.items() if v != "passed" and p not in chosen]

            s.write_settings(JACK_SETUP)
            alone = os.path.join(s.dir, "unchecked", "FenlowHost")
            os.makedirs(os.path.dirname(alone))
            shutil.copy2(host_binary, alone)

            for plugin in chosen:
                name = os.path.relpath(plugin, root)
                with self.subTest(plugin=name, verdict=verdicts[plugin]):
                    try:
                        self.play_in_host(s, plugin, verdicts[plugin], host_binary)
                        if verdicts[plugin] not in ("passed", "unusable"):
                            self.assert_takes_the_host_down(s, plugin, alone, host_binary)
                    except BaseException:
                        failed.append(name)
                        raise
                    finally:
                        # A failed run leaves no host behind for the next plug-in.
                        if s.host_running():
                            s.host.kill()
                            s.host_exit_code()

            sys.stderr.write("\n[corpus] %d files: check pass %.0f s, %d host runs, %.0f s in all; refused: %s\n"
                             % (len(verdicts), checked - started, len(chosen), time.monotonic() - started,
                                {os.path.basename(p): v for p, v in verdicts.items() if v not in ("passed", "unusable")}))
        finally:
            # A failed run keeps the session's folder (the host's logs, screenshots, stacks).
            s.close(failed=bool(failed))


    def play_in_host(self, s, plugin, verdict, host_binary):
        """The host with its check: the editor, or the alert that fits the verdict; then it quits
        with 0."""
        s.host_binary = host_binary
        place(s, plugin)
        log_start = len(s.host_stderr())
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)

        def outcome():
            for title in ("Couldn't create UI", "Couldn't create plugin"):
                if s.find_window("^%s$" % re.escape(title)) is not None:
                    return title
            return "editor" if editor_fills_window(s, main) else None
        shown = s.wait_for(outcome, "the editor or an alert", timeout=60)

        if verdict in ("passed",):
            self.assertIn(shown, ("editor", "Couldn't create UI"), s.host_stderr()[log_start:][-2000:])
        elif verdict == "unusable":
            self.assertEqual(shown, "Couldn't create plugin")
            self.assertNotIn("while loading, at the stage", s.host_stderr()[log_start:])
        else:
            self.assertEqual(shown, "Couldn't create plugin")
            stage, how = re.fullmatch(r"\w+(?: \w+)? at (\w+) \((.*)\)", verdict).groups()
            self.assertIn("at the stage of %s (%s)" % (STAGE_WORDS[stage], how), s.host_stderr()[log_start:])

        if shown != "editor":
            alert = s.wait_window("^%s$" % re.escape(shown))
            s.wait_focus(alert)
            s.key("Return")
            s.wait_window_gone(alert)
        self.assertTrue(s.host_running())
        # Quit as the system asks a program to: an editor drawn over the title bar (IEM's, at
        # times) would hide the close button, and that is the window's fault, not loading's.
        s.host.send_signal(signal.SIGTERM)
        self.assertEqual(s.host_exit_code(), 0)

    def assert_takes_the_host_down(self, s, plugin, alone, host_binary):
        """The host without a check program loads the refused file itself: it must not survive it
        (an editor may show for a moment before it does). A crash once the host plays the
        instrument is told by the supervisor, which starts the host again; that life, the one the
        plug-in took down, is what counts here."""
        s.host_binary = alone
        place(s, plugin)
        crashes_before = len(s.crash_lines())
        s.start_host()
        s.wait_for(lambda: not s.host_running() or len(s.crash_lines()) > crashes_before,
                   "the unchecked host to be taken down by the plug-in "
                   "(else the check refused a plug-in that the host plays)", timeout=60)
        if s.host_running():
            s.host.send_signal(signal.SIGTERM)
            self.assertEqual(s.host_exit_code(), 0, "a termination request ends the supervisor with 0")
            s.expect_crashes(s.expected_crashes + len(s.crash_lines()) - crashes_before)
        else:
            self.assertNotEqual(s.host_exit_code(), 0)
        s.host_binary = host_binary

if __name__ == "__main__":
    unittest.main()
