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


if __name__ == "__main__":
    unittest.main()
