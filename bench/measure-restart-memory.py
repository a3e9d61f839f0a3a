#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's resident memory after each of many restarts of the desktop's sound, on ALSA's
default as PipeWire's ALSA plug-in (the restart table's row, tests/e2e/test_server_restart.py):
the figure once the host plays again after each reconnect.

    FENLOW_HOST=<build>/FenlowHost_artefacts/Release/FenlowHost FENLOW_PLUGIN_DIR=<build>/plugins \\
        bench/measure-restart-memory.py [restarts, default 30]"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import unittest  # noqa: E402

import test_server_restart as restart  # noqa: E402

RESTARTS = int(sys.argv[1]) if len(sys.argv) > 1 else 30


class RestartMemory(restart.ServerRestartTest):
    def test_restarts(self):
        case = next(c for c in restart.CASES if c.spins)
        server = case.make_server(self)
        s, _, _ = self.start_playing(case, server)
        started = restart.resident_mib(s.host_life_pid())
        measured = self.resident_after_restarts(case, server, s, RESTARTS)
        figures = [f for f, _ in measured]
        with open("/proc/loadavg") as f:
            print("\nload average %s" % " ".join(f.read().split()[:3]))
        print("resident memory at start %.1f MiB; after the first reconnect %.1f MiB; after the last (%d more) "
              "%.1f MiB; %.2f MiB per reconnect" % (started, figures[0], RESTARTS, figures[-1],
                                                    (figures[-1] - figures[0]) / RESTARTS))
        print("after each reconnect (MiB): %s" % " ".join("%.1f" % f for f in figures))
        print("devices left behind by then: %s" % " ".join(str(n) for _, n in measured))
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", "RestartMemory.test_restarts"])
