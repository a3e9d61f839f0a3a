# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package on a bare Debian 12: a minimal root (debootstrap's minbase, cached in the build
tree) gets the package with `apt-get install ./fenlowhost_*.deb` and nothing else, and an ordinary
user there starts the host as a desktop entry or a terminal does: by name, through PATH, from the
home folder. The display and the JACK server run outside the root and are reached through a bound
X socket and the shared /dev/shm, so that every library the host opens inside comes from what the
package asked for, and the test's own tools bring none in. Then `apt-get remove` leaves nothing of
the package behind. Needs root (chroot, mounts) and Debian's mirror the first time."""

import glob
import os
import re
import shutil
import subprocess
import tarfile
import unittest

from e2e_layout import read_constants
from e2e_processes import DEFAULT_TIMEOUT
from fenlow_e2e import KEYBOARD_BUTTON, MAIN_WINDOW_PATTERN, WINDOW_WITH_STANDIN_EDITOR, HostTestCase, Rig, wav_levels
from test_package import PACKAGE_FILE, RUN_TIME_LIBRARIES

USER, UID = "player", 4711
KEYBOARD_SIZE = (420, 50)
# Each line of the window's notice strip, as the strip states it.
NOTICE_LINE_HEIGHT = read_constants(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                                 "ui", "NoticeStrip.h"), ("lineHeight",))["lineHeight"]
# Set up, installing and removing the package: generous, for a loaded machine and a slow mirror.
APT_TIMEOUT = 900


def mirror():
    """Debian's mirror as this machine's apt sources name it (deb822 or one-line form)."""
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*")) + ["/etc/apt/sources.list"]:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            continue
        for uri in re.findall(r"^URIs:\s*(\S+)", text, re.M) + re.findall(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)", text, re.M):
            if not uri.rstrip("/").endswith("debian-security"):
                return uri
    raise AssertionError("no Debian mirror in /etc/apt/sources.list.d/ or /etc/apt/sources.list")


def run(argv, timeout=APT_TIMEOUT, **kwargs):
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed with status %d:\n%s%s" % (" ".join(argv), result.returncode,
                                                                 result.stdout[-3000:], result.stderr[-3000:]))
    return result.stdout


def remove_root(root):
    """Removes a root folder, unless something is still mounted under it: removing then would
    reach into what is mounted there (the machine's /dev)."""
    if not os.path.isdir(root):
        return
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        mounted = [line.split()[4] for line in f if (line.split()[4] + "/").startswith(os.path.realpath(root) + "/")]
    if mounted:
        raise AssertionError("still mounted under %s, so it is left in place: %s" % (root, ", ".join(mounted)))
    shutil.rmtree(root, ignore_errors=True)


def bare_root_archive():
    """A tar of a fresh `debootstrap --variant=minbase bookworm` root, made once per build tree."""
    cache = os.environ["FENLOW_BARE_DEBIAN_CACHE"]
    archive = os.path.join(cache, "bookworm-minbase.tar")
    if not os.path.isfile(archive):
        os.makedirs(cache, exist_ok=True)
        root = os.path.join(cache, "root.partial")
        remove_root(root)
        run(["debootstrap", "--variant=minbase", "bookworm", root, mirror()])
        run(["tar", "-C", root, "-cf", archive + ".partial", "."])
        remove_root(root)
        os.rename(archive + ".partial", archive)
    return archive


class UserJackRig(Rig):
    """The rig with its JACK server and JACK tools run as the root's user: a JACK client finds its
    server by the server's name and its own user id."""

    JACK_TOOLS = ("jackd", "jack_lsp", "jack_capture")

    def _as_user(self, argv):
        if os.path.basename(argv[0]) in self.JACK_TOOLS:
            return ["setpriv", "--reuid=%d" % UID, "--regid=%d" % UID, "--clear-groups"] + list(argv)
        return argv

    def spawn(self, argv, log_name, env=None, stdout=None, pass_fds=()):
        return super().spawn(self._as_user(argv), log_name, env=env, stdout=stdout, pass_fds=pass_fds)

    def run_tool(self, argv, timeout=DEFAULT_TIMEOUT, check=True):
        return super().run_tool(self._as_user(argv), timeout=timeout, check=check)

    def _jack_answers(self):
        if self.jackd.poll() is not None:
            raise AssertionError("jackd exited with status %s (see %s/jackd.log)" % (self.jackd.returncode, self.dir))
        self.run_tool(["jack_lsp"] + self.jack_server_args())
        return True


class BareDebianTest(HostTestCase):
    def test_installed_by_apt_alone_the_host_runs_for_a_user_and_is_removed_without_a_trace(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: a chroot with /proc, /dev and the X socket mounted in")
        s = self.open_session(jack=False)
        jack = self.start_user_jack(s)
        self.root = self.make_root(s)

        # The package from this build, installed as the README says and with nothing else.
        out = os.path.join(s.dir, "package")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(os.environ["FENLOW_BUILD_DIR"], "CPackConfig.cmake")])
        before = self.installed()
        shutil.copy(os.path.join(out, PACKAGE_FILE), os.path.join(self.root, "tmp"))
        self.inside("apt-get", "update")
        self.inside("sh", "-c", "cd /tmp && apt-get install -y ./" + PACKAGE_FILE)
        pulled_in = self.installed() - before
        self.assertIn("fenlowhost", pulled_in)
        files = [path for path in self.inside("dpkg-query", "-L", "fenlowhost").split("\n") if path]

        self.inside("useradd", "--create-home", "--uid", str(UID), "--user-group", "--shell", "/bin/bash", USER)
        home = os.path.join(self.root, "home", USER)
        os.makedirs(os.path.join(home, ".vst"))
        shutil.copyfile(os.path.join(os.environ["FENLOW_PLUGIN_DIR"], "FenlowStandIn.so"),
                        os.path.join(home, ".vst", "Fenlow.so"))
        self.inside("chown", "-R", "%s:%s" % (USER, USER), "/home/" + USER)

        # As a user starts it: a login shell's PATH, the home folder, and the display the desktop
        # session gives. No saved setup: the host finds the JACK server itself.
        probe = "/home/%s/probe.log" % USER
        s.driver.probe_path = self.outside(probe)
        env = s.host_env()
        env.update(DISPLAY=s.display, FENLOW_STANDIN_PROBE=probe)
        s.host = s.spawn(["chroot", self.root, "runuser", "--login", USER, "--whitelist-environment",
                          "DISPLAY,FENLOW_STANDIN_PROBE", "--command", "FenlowHost"], "host.stderr", env=env)
        main = s.wait_window(MAIN_WINDOW_PATTERN, timeout=60)
        # The editor's size, with the notice strip's lines above it: without the desktop's
        # real-time service the window says the audio plays at normal priority.
        editor_width, editor_height = WINDOW_WITH_STANDIN_EDITOR
        s.wait_geometry(main, lambda g: g.width == editor_width and g.height >= editor_height
                        and (g.height - editor_height) % NOTICE_LINE_HEIGHT == 0, "the instrument's editor")
        host_pid = int(s.run_tool(["xdotool", "getwindowpid", str(main)]))

        # The instrument check ran, from where the package put it.
        s.wait_for(lambda: os.path.isfile(self.outside(probe + ".check")), "the instrument check's probe file")
        self.assertNotIn("instrument check program", s.host_stderr())

        self.play_a_note(s, jack, main, host_pid)

        # Every library the host has open came with the root or with what the package pulled in,
        # and those the framework opens by name at run time (X extensions, JACK) came with the
        # package.
        owners = {os.path.basename(path): self.owner(path) for path in self.libraries_open(host_pid)}
        for library, owner in owners.items():
            self.assertIn(owner, before | pulled_in, library)
        for soname in list(RUN_TIME_LIBRARIES) + ["libjack.so.0"]:
            with self.subTest(library=soname):
                opened = [name for name in owners if name == soname or name.startswith(soname + ".")]
                self.assertEqual(len(opened), 1, "the host did not open %s" % soname)
                self.assertIn(owners[opened[0]], pulled_in)

        self.assertEqual(s.quit(), 0)
        print("\n[bare Debian] the package pulled in %d packages: %s" % (len(pulled_in), " ".join(sorted(pulled_in))))
        print("[bare Debian] libraries the host had open: %s" % " ".join(sorted(owners)))

        # Removed, nothing of it is left: none of its files, no folder of its own.
        self.inside("apt-get", "remove", "-y", "fenlowhost")
        self.assertNotIn("fenlowhost", self.installed())
        self.assertEqual([path for path in files
                          if os.path.lexists(self.outside(path)) and not os.path.isdir(self.outside(path))], [])
        for folder in ("/usr/libexec/fenlowhost", "/usr/share/doc/fenlowhost"):
            self.assertFalse(os.path.lexists(self.outside(folder)), folder)

    #--------------------------------------------------------------------------
    def start_user_jack(self, s):
        """The JACK server a user's JACK clients find without being told ("default", in this
        run's own /dev/shm from isolated.sh), run as the user inside, in the session's folder."""
        rig = UserJackRig(jack=True, label="bare-debian-jack")
        rig.jack_server_name = "default"
        shutil.rmtree(rig.dir, ignore_errors=True)
        rig.dir, rig.home, rig.display = s.dir, s.home, s.display
        # The user's JACK tools write their recordings and logs there.
        os.chmod(s.dir, 0o777)
        os.chmod(s.home, 0o777)
        self.addCleanup(rig.stop)
        rig.start_jack()
        return rig

    def make_root(self, s):
        """A fresh bare root in the session's folder, with /proc, /dev (the run's /dev/shm with it)
        and the display's socket folder mounted in, and the machine's name service."""
        root = os.path.join(s.dir, "bare")
        os.makedirs(root)
        with tarfile.open(bare_root_archive()) as archive:
            archive.extractall(root, numeric_owner=True)
        # Cleanups run last to first: the mounts go before the root. A failed run keeps the root
        # with the session's folder; one that cannot be removed fails the test, which keeps both.
        self.addCleanup(lambda: None if self.has_failed() else remove_root(root))
        for source, target, kind in (("/dev", "dev", "--rbind"), ("/tmp/.X11-unix", "tmp/.X11-unix", "--bind")):
            os.makedirs(os.path.join(root, target), exist_ok=True)
            run(["mount", kind, source, os.path.join(root, target)])
            self.addCleanup(subprocess.run, ["umount", "--recursive", "--lazy", os.path.join(root, target)])
        run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")])
        self.addCleanup(subprocess.run, ["umount", "--lazy", os.path.join(root, "proc")])
        shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
        return root

    def outside(self, path):
        """Where a path inside the root is from here."""
        return os.path.join(self.root, path.lstrip("/"))

    def inside(self, *argv, timeout=APT_TIMEOUT):
        """Runs a command in the root as its root user, in a clean environment; returns stdout."""
        return run(["chroot", self.root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                    "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"] + list(argv), timeout=timeout)

    def installed(self):
        return set(self.inside("dpkg-query", "-W", "-f", "${Package}\\n").split())

    def owner(self, path):
        """The root's package that holds a file; Debian 12's /lib is /usr/lib (merged), and a
        package names its file under either."""
        for candidate in (path, path.replace("/usr/lib/", "/lib/", 1),
                          path.replace("/usr/lib/x86_64-linux-gnu/", "/lib64/", 1)):
            found = subprocess.run(["chroot", self.root, "dpkg-query", "-S", candidate], capture_output=True, text=True)
            if found.returncode == 0:
                return found.stdout.split(":")[0]
        raise AssertionError("no package in the root holds %s" % path)

    def libraries_open(self, pid):
        """The shared libraries of the system (not the user's instrument) mapped in a process of
        the root, as paths inside it."""
        prefix = os.path.join(self.root, "usr") + "/"
        with open("/proc/%d/maps" % pid, encoding="utf-8") as f:
            mapped = {line.split()[-1] for line in f if len(line.split()) >= 6}
        return sorted(path[len(self.root):] for path in mapped if path.startswith(prefix) and ".so" in path)

    def play_a_note(self, s, jack, main, host_pid):
        """Holds a key of the on-screen keyboard and hears the note at the JACK server's playback
        ports, recorded by the user's jack_capture."""
        s.click(main, *KEYBOARD_BUTTON)

        def keyboard():
            for w in s.find_windows(pid=host_pid):
                if s.geometry(w).size() == KEYBOARD_SIZE:
                    return w
            return None
        s.wait_focus(s.wait_for(keyboard, "the keyboard window"))
        s.driver.rig = jack
        try:
            wav = s.record_held_key("a", "note.wav", 2, r"midi frame=\d+ status=0x90 data1=48 data2=\d+",
                                    r"midi frame=\d+ status=0x80 data1=48 data2=\d+")
        finally:
            s.driver.rig = s.rig
        peak, _ = wav_levels(wav, skip_seconds=0.2)
        self.assertGreater(peak, 0.01, "the held note was not heard at the JACK ports")


if __name__ == "__main__":
    unittest.main()
