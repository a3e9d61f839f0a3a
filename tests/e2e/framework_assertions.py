# SPDX-License-Identifier: GPL-3.0-or-later
"""The line a Debug build of the framework prints for one of its own assertions, found by the
assertion's file and condition in the framework's sources, so that a test which allows that one
assertion still holds when an update of the framework moves it to another line.

As a module: `assertion_line("juce_linux_JackAudio.cpp", "code == 0")`.

As a command, for the in-process suites whose runner fails on any assertion line: runs the
command after `--` and passes its standard error on with each allowed assertion's line rewritten
(to "Allowed framework assertion ..."), so that only the others still read as failures; the
command's exit status is its own.

    framework_assertions.py --allow FILE CONDITION [--allow FILE CONDITION ...] -- command [args...]

The framework's modules are looked for in $FENLOW_JUCE_MODULES, else where Debian installs them.
"""

import ctypes
import os
import re
import signal
import subprocess
import sys

DEFAULT_MODULES = "/usr/share/juce/modules"


def modules_dir():
    return os.environ.get("FENLOW_JUCE_MODULES") or DEFAULT_MODULES


def assertion_line(file_name, condition, modules=None):
    """"JUCE Assertion failure in <file>:<line>" for the one jassert-like macro in the named
    framework file whose argument is `condition` (white space aside). Raises LookupError when the
    file or the assertion is not found, or is found more than once."""
    modules = modules or modules_dir()
    paths = [os.path.join(folder, file_name) for folder, _, files in os.walk(modules) if file_name in files]

    if len(paths) != 1:
        raise LookupError("%d files named %s under %s" % (len(paths), file_name, modules))

    wanted = re.sub(r"\s+", "", condition)
    pattern = re.compile(r"\bjassert\w*\s*\((.*)\)\s*;")
    found = []

    with open(paths[0], encoding="utf-8", errors="replace") as source:
        for number, text in enumerate(source, start=1):
            match = pattern.search(text)

            if match and re.sub(r"\s+", "", match.group(1)) == wanted:
                found.append(number)

    if len(found) != 1:
        raise LookupError("%d assertions of (%s) in %s" % (len(found), condition, paths[0]))

    return "JUCE Assertion failure in %s:%d" % (file_name, found[0])


def main(arguments):
    allowed = {}

    while arguments and arguments[0] == "--allow":
        file_name, condition = arguments[1], arguments[2]
        allowed[assertion_line(file_name, condition)] = "(%s)" % condition
        arguments = arguments[3:]

    if not arguments or arguments[0] != "--":
        sys.exit("usage: framework_assertions.py --allow FILE CONDITION ... -- command [args...]")

    # The command goes with this process, however this process ends (PR_SET_PDEATHSIG).
    libc = ctypes.CDLL(None, use_errno=True)
    process = subprocess.Popen(arguments[1:], stderr=subprocess.PIPE,
                               preexec_fn=lambda: libc.prctl(1, signal.SIGTERM))

    for raw in process.stderr:
        line = raw.decode("utf-8", errors="replace").rstrip("\n")

        if line in allowed:
            line = line.replace("JUCE Assertion failure", "Allowed framework assertion " + allowed[line])

        sys.stderr.write(line + "\n")
        sys.stderr.flush()

    return process.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
