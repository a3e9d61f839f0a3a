# SPDX-License-Identifier: GPL-3.0-or-later
"""The on-screen keyboard window: one at a time, where it opens, what its keys play, and quitting
with it open or closed."""

import os
import re
import unittest

from e2e_probe import NOTE_OFF_48, NOTE_ON_48_FULL as NOTE_ON_48, note_on
from e2e_processes import stop_process
from fenlow_e2e import JACK_SETUP, KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, SCREEN_HEIGHT, SCREEN_WIDTH

KEYBOARD_SIZE = (420, 50)
# Placed from the content's size (the stand-in's 800 x 450 editor), from the screen's corner.
KEYBOARD_POSITION = (190, 200)
# Under a window manager, how often the window is opened and closed again.
OPENINGS = 6
# The hold lasts past the X server's auto-repeat delay (660 ms on Xvfb) until the server has
# repeated the key this often (25 a second), as another client listening on the window sees it.
REPEATS = 25
# A mouse strikes note 48 (the 8th white key from note 36, 16 pixels each) low on its key, at a
# velocity that depends on where.
KEY_48 = (7 * 16 + 8, 40)
ANY_NOTE_ON_48 = note_on(velocity=r"\d+")


def key_presses(path):
    """Key presses in an xev log."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if line.startswith("KeyPress event"))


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

    def frame_extents(self, s, window):
        """The window manager's frame around a window (left, right, top, bottom), as
        _NET_FRAME_EXTENTS gives it; None until the window is framed."""
        out = s.run_tool(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
        extents = [int(e) for e in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
        return extents if len(extents) == 4 else None

    def test_every_opening_stands_at_its_place_and_quitting_after_closing_exits_cleanly(self):
        # A window manager closes the native-titled keyboard window the way a user does. Openbox
        # reads a new window's hints while the framework may still be writing them, and placed
        # about one opening in three where it liked (its own place, far from the computed one).
        s = self.open_session(jack=True, window_manager="openbox")
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_probe("editor open width=800 height=450")

        def near_its_place(window):
            # Framed at the computed place: the window's own area lies at most a frame's width
            # and height from it (the framework and the window manager each count the frame once).
            extents = self.frame_extents(s, window)
            if extents is None:
                return None
            left, _, top, _ = extents
            x, y = s.geometry(window).position()
            dx, dy = x - KEYBOARD_POSITION[0], y - KEYBOARD_POSITION[1]
            return (x, y) if 0 <= dx <= 2 * left and 0 <= dy <= 2 * top else None

        windows, places = [], []
        for opening in range(OPENINGS):
            keyboard = self.open_keyboard(s, main)
            self.assertNotIn(keyboard, windows)
            windows.append(keyboard)
            places.append(s.wait_for(lambda: near_its_place(keyboard),
                                     "opening %d of the keyboard window at its place near %r (it stands at %r)"
                                     % (opening + 1, KEYBOARD_POSITION, s.geometry(keyboard).position())))
            s.run_tool(["wmctrl", "-i", "-c", str(keyboard)])
            s.wait_window_gone(keyboard)
            self.assertEqual(self.keyboard_windows(s), [])

        self.assertEqual(len(set(places)), 1, "the openings stood at different places: %r" % places)
        self.assertEqual(s.quit(), 0, "quitting after the keyboard window was closed")

    def start_under_window_manager(self):
        s = self.open_session(jack=True, window_manager="openbox")
        s.write_settings(JACK_SETUP)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_probe("editor open width=800 height=450")
        return s, main

    def midi_lines(self, s, after=0):
        return [line for line in s.probe_lines()[after:] if line.startswith("midi ")]

    def test_a_key_held_past_the_auto_repeat_delay_sounds_one_note_released_once(self):
        s, main = self.start_under_window_manager()
        keyboard = self.open_keyboard(s, main)
        s.wait_focus(keyboard)
        first_new_line = len(s.probe_lines())

        # The hold itself is what is tested: the server repeats the key all this time. A client of
        # its own sees the repeats (as release and press pairs: its auto-repeat is not detectable).
        events = os.path.join(s.dir, "keyboard-events.log")
        listener = s.spawn(["stdbuf", "-oL", "xev", "-id", str(keyboard), "-event", "keyboard"], "keyboard-events.log")
        try:
            s.key_down("a")
            try:
                s.wait_probe(NOTE_ON_48, after=first_new_line)
                s.wait_for(lambda: key_presses(events) > REPEATS, "the X server to repeat the held key %d times" % REPEATS)
            finally:
                s.key_up("a")
        finally:
            stop_process(listener)
        s.wait_probe(NOTE_OFF_48, after=first_new_line)

        # Anything the repeats set off was queued before the release, so it is in the probe by now.
        midi = self.midi_lines(s, first_new_line)
        self.assertEqual(len(midi), 2, "a held key should give one note-on and one note-off: %r" % midi)
        self.assertEqual(s.quit(), 0)

    def test_closing_the_window_while_a_key_or_button_holds_a_note_releases_it(self):
        s, main = self.start_under_window_manager()

        def hold_key(keyboard):
            s.key_down("a")
            return lambda: s.key_up("a")

        def hold_mouse(keyboard):
            s.button_down(keyboard, *KEY_48)

            def let_go_away_from_the_host():
                # Let go over no window of the host, which therefore never hears of it.
                s.run_tool(["xdotool", "mousemove", str(SCREEN_WIDTH - 2), str(SCREEN_HEIGHT - 2)])
                s.button_up()
            return let_go_away_from_the_host

        for what, hold in (("computer key", hold_key), ("mouse button", hold_mouse)):
            with self.subTest(held_by=what):
                keyboard = self.open_keyboard(s, main)
                s.wait_focus(keyboard)
                first_new_line = len(s.probe_lines())
                let_go = hold(keyboard)
                try:
                    s.wait_probe(ANY_NOTE_ON_48, after=first_new_line)
                    s.run_tool(["wmctrl", "-i", "-c", str(keyboard)])
                    s.wait_window_gone(keyboard)
                    s.wait_probe(NOTE_OFF_48, after=first_new_line)
                finally:
                    let_go()
        self.assertEqual(s.quit(), 0)

if __name__ == "__main__":
    unittest.main()
