# SPDX-License-Identifier: GPL-3.0-or-later
"""Loading the instrument at ~/.vst/Fenlow.so: its editor in the window, its preparation for the
device, its sound reaching the device, and the alerts when it cannot be loaded or shown."""

import time
import unittest

from e2e_probe import NOTE_OFF_48, note_on
from fenlow_e2e import (KEYBOARD_BUTTON, HostSession, HostTestCase, MAIN_WINDOW_PATTERN, STANDIN_EDITOR_SIZE as EDITOR_SIZE,
                        WINDOW_WITH_STANDIN_EDITOR as WINDOW_WITH_EDITOR, colour_of, stands_centred, wav_levels)

START_SIZE = (1177, 758)
CONTENT_ORIGIN = (1, 27)
HOST_GREY = colour_of(0xff5a5a5a)
EDITOR_BACKGROUND = colour_of(0x161b26)       # the stand-in editor's background
LOAD_DELAY = 1.2

TIME_LINE = ("time tempo=120 num=4 den=4 ppq=0 bar=0 samplepos=0 playing=0 recording=0 "
             r"cycle=[01] valid=\S+")
NOTE_ON_48 = note_on(velocity=r"([1-9]\d*)")


def is_keyboard_window(name, g):
    """The on-screen keyboard: 420 x 50 content in an untitled window; the X window around it
    carries a few pixels of frame (and, under a window manager, a native title bar)."""
    return name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 110


def editor_region_problems(img, g, size=EDITOR_SIZE):
    """The content area must now show the instrument's editor, not the host's grey."""
    x0, y0 = g.x + CONTENT_ORIGIN[0], g.y + CONTENT_ORIGIN[1]
    w, h = size
    total = w * h
    grey = total - len(img.pixels_not(HOST_GREY, x0, y0, w, h))
    editor = total - len(img.pixels_not(EDITOR_BACKGROUND, x0, y0, w, h))
    problems = []
    if grey > 0.01 * total:
        problems.append("%d of %d editor pixels are the host's grey" % (grey, total))
    if editor < 0.5 * total:
        problems.append("only %d of %d pixels show the editor's background" % (editor, total))
    return problems


class PluginLoadingTest(HostTestCase):
    def test_instrument_loads_after_the_delay_fills_the_window_with_its_editor_and_is_prepared_for_the_device(self):
        for rate, period in ((48000, 512), (44100, 256)):
            with self.subTest(rate=rate, period=period), \
                    HostSession(jack=True, rate=rate, period=period, label="load-%d-%d" % (rate, period)) as s:
                s.install_plugin("FenlowStandIn.so")
                started = time.monotonic()
                s.start_host()

                win = s.wait_window(MAIN_WINDOW_PATTERN)
                before = s.geometry(win)
                self.assertEqual(before.size(), START_SIZE, "the editor showed before the load delay")

                after = s.wait_geometry(win, lambda g: g.size() != START_SIZE, "the window to take the editor's size")
                self.assertGreaterEqual(time.monotonic() - started, LOAD_DELAY - 0.05)
                self.assertEqual(after.size(), WINDOW_WITH_EDITOR)
                self.assertEqual(after.position(), before.position(), "the top-left corner moved")
                s.wait_screen(lambda img: editor_region_problems(img, after), "the editor in the window")

                s.wait_probe("editor open width=800 height=450")
                s.wait_probe("prepare rate=%d block=%d" % (rate, period))
                s.wait_probe(TIME_LINE)
                self.assertEqual(s.find_windows(name="^Couldn't create"), [])

                self.assertEqual(s.quit(), 0)
                lines = s.probe_lines()
                self.assertEqual(lines[0], "open", lines)
                self.assertEqual(lines[-2:], ["editor close", "close"], lines)

    def test_a_held_key_on_the_on_screen_keyboard_is_heard_on_the_device_and_silence_otherwise(self):
        s = self.open_session(jack=True, rate=48000, period=512)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        win = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(win)
        s.wait_probe("prepare rate=48000 block=512")
        s.wait_probe(TIME_LINE)

        quiet = s.wait_capture(s.start_capture("quiet.wav", seconds=2))
        quiet_peak, quiet_rms = wav_levels(quiet)
        self.assertLess(quiet_peak, 1e-4, "the device got sound with no note playing (rms %.6f)" % quiet_rms)

        s.click(win, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(is_keyboard_window, "the on-screen keyboard window (about 420 wide, no title)")
        s.wait_focus(keyboard)
        # A click on the keyboard's frame (no key there) makes sure the keys reach it; whether it
        # takes keys straight away is checked on its own below.
        s.click(keyboard, 1, 1)

        note = s.record_held_key("a", "note.wav", 3, NOTE_ON_48, NOTE_OFF_48, after=len(s.probe_lines()))

        peak, rms = wav_levels(note)
        self.assertGreater(peak, 0.05, "note 48 was not heard on the device (peak %.5f, rms %.5f)" % (peak, rms))
        self.assertGreater(rms, 0.005, "note 48 was too quiet on the device (peak %.5f, rms %.5f)" % (peak, rms))
        self.assertEqual(s.quit(), 0)

    def test_the_on_screen_keyboard_plays_typed_notes_as_soon_as_it_opens(self):
        for window_manager in (None, "openbox"):
            with self.subTest(window_manager=window_manager), \
                    HostSession(jack=True, window_manager=window_manager, label="keys-%s" % window_manager) as s:
                s.install_plugin("FenlowStandIn.so")
                s.start_host()
                win = s.wait_window(MAIN_WINDOW_PATTERN)
                s.wait_instrument_shown(win)
                s.wait_probe(TIME_LINE)

                s.click(win, *KEYBOARD_BUTTON)
                keyboard = s.wait_host_window(is_keyboard_window, "the on-screen keyboard window")
                s.wait_focus(keyboard)
                first_new_line = len(s.probe_lines())
                # Held as a player holds a key: the framework's keyboard reads the key's state
                # when it handles the event, so a release sent in the same instant can go unseen.
                s.key_down("a")
                s.wait_probe(NOTE_ON_48, after=first_new_line, timeout=10)
                s.key_up("a")
                s.wait_probe(NOTE_OFF_48, after=first_new_line, timeout=10)
                self.assertEqual(s.quit(), 0)

    def test_an_instrument_that_cannot_be_loaded_or_shown_gets_an_alert_and_the_window_keeps_its_size(self):
        # (installed file or None, alert title, whether the instrument runs without its editor)
        cases = [
            ("FenlowStandInNoEditor.so", "Couldn't create UI", True),
            (None, "Couldn't create plugin", False),
        ]
        for plugin, alert_title, runs in cases:
            with self.subTest(plugin=plugin), HostSession(jack=True, label="alert-%s" % plugin) as s:
                if plugin:
                    s.install_plugin(plugin)
                s.start_host()
                win = s.wait_window(MAIN_WINDOW_PATTERN)
                self.assertEqual(s.geometry(win).size(), START_SIZE)

                self.dismiss_alert(s, alert_title)
                self.assertEqual(s.geometry(win).size(), START_SIZE)
                if runs:
                    s.wait_probe("prepare rate=48000 block=512")
                    self.assertFalse(any(line.startswith("editor open") for line in s.probe_lines()))
                else:
                    self.assertEqual(s.probe_lines(), [])

                self.assertEqual(s.quit(), 0)
                self.assertEqual(s.probe_lines()[-1:], ["close"] if runs else [])


    def test_the_window_follows_every_later_size_of_the_editor_keeping_its_corner(self):
        grown, small_page = (960, 540), (640, 360)
        click_in_editor = (CONTENT_ORIGIN[0] + 300, CONTENT_ORIGIN[1] + 100)
        for window_manager in (None, "openbox"):
            with self.subTest(window_manager=window_manager):
                # An instrument that asks its host for a larger editor once the editor is open.
                s = self.open_session(jack=True, window_manager=window_manager)
                s.install_plugin("FenlowStandInGrows.so")
                s.start_host()
                win = s.wait_window(MAIN_WINDOW_PATTERN)
                g = s.wait_geometry(win, lambda g: g.size() == window_around(grown), "the window around the grown editor")
                # The corner stays where the window was first centred.
                self.assertTrue(stands_centred(g.position(), START_SIZE), "the top-left corner moved: %r" % (g,))
                s.wait_screen(lambda img: editor_region_problems(img, g, grown), "the grown editor filling the window")
                s.wait_probe("editor resize width=%d height=%d accepted=1" % grown)
                self.assertEqual(s.quit(), 0)
                s.close()

                # An editor that switches to a smaller page and back when clicked.
                s = self.open_session(jack=True, window_manager=window_manager)
                s.install_plugin("FenlowStandInPages.so")
                s.start_host()
                win = s.wait_window(MAIN_WINDOW_PATTERN)
                corner = s.wait_instrument_shown(win).position()
                for size in (small_page, EDITOR_SIZE):
                    s.click(win, *click_in_editor)
                    g = s.wait_geometry(win, lambda g: g.size() == window_around(size), "the window around a %dx%d page" % size)
                    self.assertEqual(g.position(), corner, "the top-left corner moved")
                    s.wait_screen(lambda img: editor_region_problems(img, g, size), "the %dx%d page filling the window" % size)
                self.assertEqual(s.quit(), 0)
                s.close()


def window_around(editor_size):
    return (editor_size[0] + WINDOW_WITH_EDITOR[0] - EDITOR_SIZE[0], editor_size[1] + WINDOW_WITH_EDITOR[1] - EDITOR_SIZE[1])


if __name__ == "__main__":
    unittest.main()
