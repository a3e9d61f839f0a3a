# SPDX-License-Identifier: GPL-3.0-or-later
"""Quitting at any moment: before the instrument has loaded, with the modal device dialog
open, with the on-screen keyboard open, and by signal. Each time the host exits with status 0,
lets the instrument go, and leaves a whole settings file. (Quitting during a MIDI flood is
checked in-process, in tests/reliability/MidiFloodTest.cpp: nothing outside the process can
drive the host's MIDI input here.)"""

import os
import signal
import unittest

from fenlow_e2e import KEYBOARD_BUTTON, MAIN_WINDOW_PATTERN, OPTIONS_BUTTON, HostTestCase

EDITOR_OPEN = r"editor open width=800 height=450"
TERMINATION_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# How long the supervisor lets a life take to end after a quit (SupervisionProtocol::quitLimitMs).
QUIT_LIMIT_S = 15


def blocked_signals(pid, tid):
    """The signals the thread `tid` of process `pid` blocks, from the kernel's SigBlk mask."""
    with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
        mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigBlk:"))
    return {sig for sig in range(1, 65) if mask & (1 << (sig - 1))}


def close_with_window_manager(s, main_window):
    # The window manager's close: it sends WM_DELETE_WINDOW to the main window, as its own
    # close button would, even while the dialog holds the host modal.
    s.run_tool(["wmctrl", "-i", "-c", "0x%x" % main_window])


def send_signal(sig):
    return lambda s, main_window: os.kill(s.host.pid, sig)


class QuitAtAnyMomentTest(HostTestCase):
    def start_with_instrument(self, window_manager=None):
        s = self.open_session(jack=True, window_manager=window_manager)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        return s, s.wait_window(MAIN_WINDOW_PATTERN)

    def assert_quit_cleanly(self, s, status):
        self.assertEqual(status, 0, s.describe_failure("the host did not exit with status 0"))
        s.audio_setup()  # fails unless the file is a whole settings document
        # The framework opens the instrument twice over (the probe says "open" for each) and
        # closes it once, when it deletes it; that close must be the last thing it saw.
        lines = s.probe_lines()
        if "open" in lines:
            self.assertEqual(lines[-1], "close", lines[-10:])

    def test_quitting_before_the_instrument_has_loaded_exits_cleanly_and_saves(self):
        s, win = self.start_with_instrument()
        status = s.quit()
        self.assert_quit_cleanly(s, status)
        self.assertNotIn("prepare", " ".join(s.probe_lines()), "the instrument had loaded before the quit")

    def test_quitting_with_the_keyboard_window_open_exits_cleanly_and_saves(self):
        s, win = self.start_with_instrument()
        s.wait_probe(EDITOR_OPEN)
        s.click(win, *KEYBOARD_BUTTON)
        s.wait_host_window(lambda name, g: name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 60,
                           "the on-screen keyboard window")
        self.assert_quit_cleanly(s, s.quit())

    def test_quitting_with_the_device_dialog_open_exits_cleanly_and_saves(self):
        ways = {
            "the window manager's close": close_with_window_manager,
            "SIGINT": send_signal(signal.SIGINT),
            "SIGTERM": send_signal(signal.SIGTERM),
        }
        for how, quit_now in ways.items():
            with self.subTest(quit_with=how):
                s, win = self.start_with_instrument(window_manager="openbox")
                s.wait_probe(EDITOR_OPEN)
                before = {w for w, _, _ in s.host_windows()}
                s.click(win, *OPTIONS_BUTTON)
                s.wait_for(lambda: {w for w, _, _ in s.host_windows()} - before, "the device dialog")

                quit_now(s, win)
                self.assert_quit_cleanly(s, s.host_exit_code())
                s.close()

    def test_an_instrument_that_never_finishes_closing_still_lets_the_host_quit_with_0(self):
        # Its own thread asks for a size once more as it is stopped, while closing waits for
        # that thread on the message thread, which the request waits for: the close never ends.
        s = self.open_session(jack=True)
        s.install_plugin("FenlowStandInRequestsAsItCloses.so")
        s.start_host()
        s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_probe(EDITOR_OPEN)
        s.wait_probe(r"prepare rate=\d+ block=\d+")

        status = s.quit(timeout=QUIT_LIMIT_S + 30)
        self.assertEqual(status, 0, s.describe_failure("the host did not exit with status 0"))
        s.audio_setup()
        self.assertNotIn("close", s.probe_lines(), "the instrument finished closing after all")
        self.assertIn("had not ended %d seconds after the quit" % QUIT_LIMIT_S, s.host_stderr())

    def test_a_termination_signal_during_the_first_start_device_dialog_quits_cleanly(self):
        for sig in TERMINATION_SIGNALS:
            with self.subTest(signal=sig.name):
                # No server and no saved setup: the host asks for a device before its window shows.
                s = self.open_session(jack=False)
                s.expect_dialog("Select Audio Device")
                s.start_host()
                s.wait_window("^Select Audio Device$")

                os.kill(s.host.pid, sig)
                self.assertEqual(s.host_exit_code(), 0, s.describe_failure("the host did not exit with status 0"))
                s.close()

    def test_no_thread_of_the_playing_host_can_be_interrupted_by_a_termination_signal(self):
        # A signal handled on a thread inside a blocking call of the sound server's library, the
        # device library or the instrument would make that call fail with EINTR.
        s, win = self.start_with_instrument()
        s.wait_probe(r"prepare rate=\d+ block=\d+")
        tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % s.host_life_pid()))
        self.assertGreater(len(tids), 3, "the host should be running its device and instrument threads")

        for tid in tids:
            with self.subTest(thread=tid):
                missing = set(TERMINATION_SIGNALS) - blocked_signals(s.host_life_pid(), tid)
                self.assertEqual(sorted(sig.name for sig in missing), [])

        # Blocked everywhere, they still quit the host as its close button does.
        os.kill(s.host.pid, signal.SIGTERM)
        self.assert_quit_cleanly(s, s.host_exit_code())


if __name__ == "__main__":
    unittest.main()
