# SPDX-License-Identifier: GPL-3.0-or-later
"""The on-screen keyboard window: one at a time, where it opens, what its keys play, and quitting
with it open or closed."""

import unittest

from fenlow_e2e import KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN

KEYBOARD_SIZE = (420, 50)
# Placed from the content's size (the stand-in's 800 x 450 editor), from the screen's corner.
KEYBOARD_POSITION = (190, 200)
NOTE_ON_48 = r"midi frame=\d+ status=0x90 data1=48 data2=127"
NOTE_OFF_48 = r"midi frame=\d+ status=0x80 data1=48 data2=\d+"


class KeyboardWindowTest(HostTestCase):
    def open_keyboard(self, s, main):
        s.click(main, *KEYBOARD_BUTTON)
        return s.wait_host_window(lambda name, g: name == "" and g.size() == KEYBOARD_SIZE,
                                  "the keyboard window (%d x %d, no title)" % KEYBOARD_SIZE)

    def keyboard_windows(self, s):
        return [w for w, name, g in s.host_windows() if name == "" and g.size() == KEYBOARD_SIZE]

    def test_one_window_opens_and_the_a_key_plays_note_48_once_with_its_release(self):
        s = self.open_session(jack=True)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_probe("editor open width=800 height=450")

        keyboard = self.open_keyboard(s, main)
        self.assertEqual(s.geometry(keyboard).position(), KEYBOARD_POSITION)

        s.wait_focus(keyboard)
        s.key_down("a")
        on, _ = s.wait_probe(NOTE_ON_48)
        s.key_up("a")
        s.wait_probe(NOTE_OFF_48, after=on)

        s.click(main, *KEYBOARD_BUTTON)
        s.wait_focus(main)
        self.assertEqual(self.keyboard_windows(s), [keyboard], "a second click built another window")

        midi = [line for line in s.probe_lines() if line.startswith("midi ")]
        self.assertEqual(len(midi), 2, midi)
        self.assertEqual(s.quit(), 0, "quitting with the keyboard window open")

    def test_closing_and_reopening_builds_a_new_window_and_quitting_afterwards_exits_cleanly(self):
        # A window manager closes the native-titled keyboard window the way a user does.
        s = self.open_session(jack=True, window_manager="openbox")
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_probe("editor open width=800 height=450")

        first = self.open_keyboard(s, main)
        s.run_tool(["wmctrl", "-i", "-c", str(first)])
        s.wait_window_gone(first)
        self.assertEqual(self.keyboard_windows(s), [])

        second = self.open_keyboard(s, main)
        self.assertNotEqual(second, first)
        s.run_tool(["wmctrl", "-i", "-c", str(second)])
        s.wait_window_gone(second)

        self.assertEqual(s.quit(), 0, "quitting after the keyboard window was closed")


if __name__ == "__main__":
    unittest.main()
