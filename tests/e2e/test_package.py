# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package: CPack builds it from this build's install rules; it is unpacked into the
session's own folder (nothing is installed on the machine), its control fields are read, and the
host is started from it."""

import glob
import os
import re
import subprocess
import unittest

from fenlow_e2e import MAIN_WINDOW_PATTERN, HostTestCase

PACKAGE_FILE = "fenlowhost_1.0.2_amd64.deb"
INSTALLED_FILES = ("./usr/bin/FenlowHost",
                   "./usr/bin/FenlowInstrumentCheck",
                   "./usr/share/applications/fenlowhost.desktop",
                   "./usr/share/icons/hicolor/256x256/apps/fenlowhost.png")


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


class DebianPackageTest(HostTestCase):
    def test_the_package_holds_the_host_with_computed_dependencies_and_the_host_runs_from_it(self):
        build = os.environ["FENLOW_BUILD_DIR"]
        s = self.open_session(jack=True)
        out = os.path.join(s.dir, "package")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")])
        self.assertEqual([os.path.basename(p) for p in glob.glob(os.path.join(out, "*.deb"))], [PACKAGE_FILE])
        deb = os.path.join(out, PACKAGE_FILE)

        fields = control_fields(deb)
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("fenlowhost", "1.0.2", "amd64"))
        # Computed: every library the binary links is there, with the versions its symbols need.
        root = os.path.join(s.dir, "root")
        run(["dpkg-deb", "-x", deb, root])
        binary = os.path.join(root, "usr", "bin", "FenlowHost")
        depends = package_names(fields["Depends"])
        self.assertLessEqual(packages_of_linked_libraries(binary), depends, fields["Depends"])
        self.assertRegex(fields["Depends"], r"libc6 \(>= [0-9.]+\)")

        contents = run(["dpkg-deb", "-c", deb])
        for path in INSTALLED_FILES:
            self.assertIn(" %s\n" % path, contents + "\n")
        with open(os.path.join(root, "usr", "share", "applications", "fenlowhost.desktop")) as f:
            entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual((entry["Exec"], entry["Icon"]), ("FenlowHost", "fenlowhost"))

        s.host_binary = binary
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        s.wait_instrument_shown(s.wait_window(MAIN_WINDOW_PATTERN))
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
