# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package: CPack builds it from this build's install rules; it is unpacked into a folder
of the test's own (nothing is installed on the machine), its control fields and files are read,
Debian's own checkers judge it, and the host is started from it as a user starts it: by name,
from the home folder."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from fenlow_e2e import MAIN_WINDOW_PATTERN, HostTestCase

PACKAGE_FILE = "fenlowhost_1.0.2_amd64.deb"
CHECK_PROGRAM = "./usr/libexec/fenlowhost/FenlowInstrumentCheck"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
INSTALLED_FILES = ("./usr/bin/FenlowHost",
                   CHECK_PROGRAM,
                   "./usr/share/applications/fenlowhost.desktop",
                   "./usr/share/metainfo/com.tavimor.fenlowhost.metainfo.xml",
                   "./usr/share/man/man1/FenlowHost.1.gz",
                   "./usr/share/doc/fenlowhost/copyright",
                   "./usr/share/doc/fenlowhost/changelog.gz") \
    + tuple("./usr/share/icons/hicolor/%dx%d/apps/fenlowhost.png" % (n, n) for n in ICON_SIZES)

# The libraries the framework opens by name at run time (dlopen), so that no library dependency
# computed from the binary can name them, and the packages that hold them.
RUN_TIME_LIBRARIES = {"libXext.so.6": "libxext6", "libXcursor.so.1": "libxcursor1",
                      "libXinerama.so.1": "libxinerama1", "libXrender.so.1": "libxrender1",
                      "libXrandr.so.2": "libxrandr2"}


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def control_fields(deb):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb]).splitlines():
        if ":" in line and not line.startswith(" "):
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def package_names(relation_field):
    """"libc6 (>= 2.34), libjack0 | libjack-jackd2-0" -> {"libc6", "libjack0", "libjack-jackd2-0"}"""
    return {re.sub(r"\(.*?\)|:\S+", "", alternative).strip()
            for relation in relation_field.split(",") for alternative in relation.split("|")}


def packages_of_linked_libraries(binary):
    """The Debian packages that hold the shared libraries the binary names as NEEDED."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run(["readelf", "-d", binary]))
    cache = run(["ldconfig", "-p"])
    owners = set()
    for soname in needed:
        path = re.search(r"^\s*%s \(libc6,x86-64.*?\) => (\S+)$" % re.escape(soname), cache, re.M).group(1)
        owners.add(owner_of(path))
    return owners


def owner_of(path):
    """The package that shipped a file, whichever of /lib and /usr/lib (merged) it named it under."""
    real = os.path.realpath(path)
    candidates = [path, real] + [p.replace("/usr/lib/", "/lib/", 1) for p in (path, real) if p.startswith("/usr/lib/")] \
        + ["/usr" + p for p in (path, real) if p.startswith("/lib/")]
    for candidate in candidates:
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError("no package holds %s" % path)


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)


class DebianPackageTest(HostTestCase):
    @classmethod
    def setUpClass(cls):
        build = os.environ["FENLOW_BUILD_DIR"]
        cls.dir = tempfile.mkdtemp(prefix="fenlow-e2e-package-")
        out = os.path.join(cls.dir, "package")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")])
        cls.debs = [os.path.basename(p) for p in glob.glob(os.path.join(out, "*.deb"))]
        cls.deb = os.path.join(out, PACKAGE_FILE)
        cls.root = os.path.join(cls.dir, "root")
        if os.path.isfile(cls.deb):
            run(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_the_package_holds_its_files_with_computed_dependencies_and_those_the_framework_opens(self):
        self.assertEqual(self.debs, [PACKAGE_FILE])
        fields = control_fields(self.deb)
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("fenlowhost", "1.0.2", "amd64"))
        # Computed: every library the binary links is there, with the versions its symbols need.
        depends = package_names(fields["Depends"])
        self.assertLessEqual(packages_of_linked_libraries(os.path.join(self.root, "usr", "bin", "FenlowHost")),
                             depends, fields["Depends"])
        self.assertRegex(fields["Depends"], r"libc6 \(>= [0-9.]+\)")
        # Asked for by name: what the framework opens at run time, which no linked library names.
        for library, package in RUN_TIME_LIBRARIES.items():
            with self.subTest(library=library):
                self.assertEqual(owner_of(os.path.join("/usr/lib/x86_64-linux-gnu", library)), package)
                self.assertIn(package, depends, fields["Depends"])

        contents = run(["dpkg-deb", "-c", self.deb])
        for path in INSTALLED_FILES:
            self.assertIn(" %s\n" % path, contents + "\n")
        self.assertNotIn("./usr/bin/FenlowInstrumentCheck", contents)
        for size in ICON_SIZES:
            icon = os.path.join(self.root, "usr/share/icons/hicolor/%dx%d/apps/fenlowhost.png" % (size, size))
            self.assertEqual(run(["identify", "-format", "%wx%h", icon]), "%dx%d" % (size, size))
        entry = desktop_entry(os.path.join(self.root, "usr", "share", "applications", "fenlowhost.desktop"))
        self.assertEqual((entry["Exec"], entry["Icon"]), ("FenlowHost", "fenlowhost"))

    def test_debian_s_checkers_find_nothing_to_report(self):
        # Every tag lintian knows, informational ones too. A build that is not optimised cannot
        # have fortified functions (_FORTIFY_SOURCE needs optimisation): only there is that tag
        # left out; the Release package (scripts/package.sh) is checked with it.
        suppressed = [] if os.environ.get("FENLOW_BUILD_TYPE") == "Release" else \
            ["--suppress-tags", "hardening-no-fortify-functions"]
        lintian = subprocess.run(["lintian", "--display-info", "--pedantic"] + suppressed + [self.deb],
                                 capture_output=True, text=True)
        self.assertEqual((lintian.returncode, lintian.stdout), (0, ""), lintian.stderr)

        metainfo = os.path.join(self.root, "usr/share/metainfo/com.tavimor.fenlowhost.metainfo.xml")
        appstream = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo],
                                   capture_output=True, text=True)
        self.assertEqual(appstream.returncode, 0, appstream.stdout + appstream.stderr)
        self.assertEqual(appstream.stdout.strip(), "\u2714 Validation was successful.", appstream.stdout)
        # The metadata names this release, the entry it launches and the README's screenshot.
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('<release version="1.0.2"', text)
        self.assertIn('<launchable type="desktop-id">fenlowhost.desktop</launchable>', text)
        self.assertRegex(text, r"<image>https://\S+/docs/images/main-window\.png</image>")
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(__file__), "..", "..", "docs/images/main-window.png")))

        desktop = subprocess.run(["desktop-file-validate",
                                  os.path.join(self.root, "usr/share/applications/fenlowhost.desktop")],
                                 capture_output=True, text=True)
        self.assertEqual((desktop.returncode, desktop.stdout + desktop.stderr), (0, ""))

    def test_started_by_name_from_home_the_host_runs_its_check_and_its_window_is_the_entry_s(self):
        s = self.open_session(jack=True)
        s.host_binary = os.path.join(self.root, "usr", "bin", "FenlowHost")
        s.install_plugin("FenlowStandIn.so")
        s.start_host(by_name=True)
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)

        # The check program tried the instrument first: the stand-in's probe says so from there.
        s.wait_for(lambda: os.path.isfile(s.probe_path + ".check"), "the instrument check's probe file")
        self.assertNotIn("instrument check program", s.host_stderr())

        # A desktop ties the running window to its entry (and the entry's icon) by the window's class.
        entry = desktop_entry(os.path.join(self.root, "usr", "share", "applications", "fenlowhost.desktop"))
        wm_class = s.run_tool(["xprop", "-id", str(main), "WM_CLASS"])
        self.assertRegex(wm_class, r'^WM_CLASS\(STRING\) = "[^"]*", "%s"$' % re.escape(entry["StartupWMClass"]))
        # The window carries its own icon, the 128-pixel one: its width and height lead the pixels.
        icon = s.run_tool(["xprop", "-id", str(main), "-f", "_NET_WM_ICON", "32c", "=$0,$1\n", "_NET_WM_ICON"])
        self.assertEqual(icon.strip(), "_NET_WM_ICON(CARDINAL)=128,128")
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
