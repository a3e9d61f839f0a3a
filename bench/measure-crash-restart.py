#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Time from an instrument's crash while playing to the host playing it again: the real binary on a
JACK dummy server (48000 Hz, 512 frames) in a private X display with openbox, the stand-in that
takes 100 ms to open and crashes once in its audio block 40 blocks after the first note.

    bench/measure-crash-restart.py <build folder> [runs, default 5]

Per run, on the machine's real-time clock:
  crash    the stand-in's marker file, written just before its faulting write;
  window   the restarted host's main window showing the instrument's editor (xdotool, polled);
  playing  the restarted instrument's first processed block with the tempo the host gives it (the
           probe's first "time" line of the new life, polled every 2 ms; the probe writes every
           3 ms): from then on a note from a MIDI keyboard sounds.
Both include the instrument's trial run in a separate process, which the restarted host makes as
every start does."""

import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

STAND_IN = "FenlowStandInCrashOnceOpen100ms.so"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    config = "Release" if os.path.isdir(os.path.join(build, "FenlowHost_artefacts", "Release")) else "Debug"
    os.environ["FENLOW_HOST"] = os.path.join(build, "FenlowHost_artefacts", config, "FenlowHost")
    os.environ["FENLOW_PLUGIN_DIR"] = os.path.join(build, "plugins")

    from fenlow_e2e import JACK_SETUP, KEYBOARD_BUTTON, HostSession, MAIN_WINDOW_PATTERN
    from e2e_host_driver import WINDOW_WITH_STANDIN_EDITOR

    results = []
    for run in range(runs):
        with HostSession(jack=True, window_manager="openbox", label="crash-restart-bench") as s:
            s.expect_crashes(1)
            s.write_settings(JACK_SETUP)
            s.install_plugin(STAND_IN)
            s.start_host()
            main_window = s.wait_window(MAIN_WINDOW_PATTERN)
            s.wait_instrument_shown(main_window)
            life = s.host_life_pid()
            s.click(main_window, *KEYBOARD_BUTTON)
            keyboard = s.wait_host_window(lambda name, g: g.size() == (420, 50), "the keyboard window")
            s.wait_focus(keyboard)
            before = len(s.probe_lines())
            s.key("a")

            marker = s.probe_path + ".faulted"
            s.wait_for(lambda: os.path.exists(marker), "the crash", interval=0.002)
            crashed = os.stat(marker).st_mtime_ns / 1e9

            def playing_again():
                lines = s.probe_lines()[before:]
                opened = [i for i, line in enumerate(lines) if line == "open"]
                return opened and any(line.startswith("time ") for line in lines[opened[-1]:])
            window_at = None
            playing_at = None
            deadline = time.time() + 30
            while time.time() < deadline and (window_at is None or playing_at is None):
                if playing_at is None and playing_again():
                    playing_at = time.time()
                if window_at is None and s.host_life_pid() not in (None, life):
                    if any(name == "Fenlow Host" and g.size()[0] == WINDOW_WITH_STANDIN_EDITOR[0]
                           for _, name, g in s.host_windows()):
                        window_at = time.time()
                time.sleep(0.002)
            if window_at is None or playing_at is None:
                raise SystemExit("run %d: the host did not come back within 30 s" % (run + 1))
            results.append((window_at - crashed, playing_at - crashed))
            print("run %d: window %.0f ms, playing %.0f ms after the crash"
                  % (run + 1, 1000 * (window_at - crashed), 1000 * (playing_at - crashed)), flush=True)
            s.quit()

    for i, what in enumerate(("window with the editor", "playing again")):
        values = [r[i] * 1000 for r in results]
        print("%s: median %.0f ms, min %.0f, max %.0f (%d runs, %s build)"
              % (what, statistics.median(values), min(values), max(values), len(values), config))


if __name__ == "__main__":
    main()
