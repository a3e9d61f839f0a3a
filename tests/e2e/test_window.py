# SPDX-License-Identifier: GPL-3.0-or-later
"""The main window as a user first sees it: place, size, colours, title bar, and quitting."""

import re
import unittest

from fenlow_e2e import STANDIN_EDITOR_SIZE, HostTestCase, MAIN_WINDOW_PATTERN, colour_of, main_window_size

WINDOW_SIZE = (1177, 758)
CONTENT = (1, 27, 1175, 730)            # x, y, width, height in window coordinates
CONTENT_GREY = colour_of(0xff5a5a5a)
TEMPO_FIELD_RIGHT = 161 + 80
CLOSE_BUTTON_FROM_RIGHT = 23
TITLE_BAR_ROWS = range(1, 27)           # below the 1-pixel border, above the content


def content_problems(img, g, exclude=None):
    """Content pixels that are not the host's grey, outside the rectangles in `exclude`."""
    x, y, w, h = CONTENT
    return img.pixels_not(CONTENT_GREY, g.x + x, g.y + y, w, h, exclude=exclude)[:20]


def title_bar_problems(img, g):
    """Between the tempo field and the close button the title bar must be bare: every row the
    same colour as the bare title bar left of the "Options" button, and not the content grey.
    A title text or a minimise button would break a row."""
    problems = []
    left, right = g.x + TEMPO_FIELD_RIGHT + 4, g.x + g.width - CLOSE_BUTTON_FROM_RIGHT - 4
    for row in TITLE_BAR_ROWS:
        y = g.y + row
        bare = img.pixel(g.x + 5, y)
        if bare == CONTENT_GREY or bare == (0, 0, 0):
            problems.append(("title bar row %d is not drawn" % row, bare))
            continue
        line = img.row(left, y, right - left)
        if line != bytes(bare) * (right - left):
            others = sorted({tuple(line[i:i + 3]) for i in range(0, len(line), 3)} - {bare})
            problems.append(("title bar row %d has marks" % row, others[:5]))
    return problems


class MainWindowTest(HostTestCase):
    def test_window_opens_centred_with_grey_content_bare_title_bar_and_no_device_dialog(self):
        # Checked with no window manager and under openbox: the window draws its own frame in both.
        for window_manager in (None, "openbox"):
            with self.subTest(window_manager=window_manager):
                s = self.open_session(jack=True, window_manager=window_manager)
                s.start_host()

                win = s.wait_window(MAIN_WINDOW_PATTERN)
                g = s.wait_centred(win, WINDOW_SIZE)
                # With a device open the host never asks for one.
                self.assertEqual(s.find_windows(name="^Select Audio Device$"), [])

                # No instrument is installed, so the content stays the host's own after the alert.
                # Where the alert stood is left out: without a window manager the X server can
                # keep showing its last pixels after it is gone, until something repaints there.
                alert = s.wait_window("^Couldn't create plugin$")
                shadow = 12
                a = s.geometry(alert)
                alert_area = [(a.x - shadow, a.y - shadow, a.width + 2 * shadow, a.height + 2 * shadow)]
                self.dismiss_alert(s, "Couldn't create plugin")
                s.wait_screen(lambda img: content_problems(img, g, alert_area) + title_bar_problems(img, g),
                              "grey content and a bare title bar")
                self.assertEqual(s.geometry(win), g)
                self.assertEqual(s.find_windows(name="^Select Audio Device$"), [])

                self.assertEqual(s.quit(), 0)
                s.close()

    def test_the_window_manager_cannot_resize_the_window_before_or_after_the_editor_sets_its_size(self):
        s = self.open_session(jack=True, window_manager="openbox")
        s.start_host()
        win = s.wait_window(MAIN_WINDOW_PATTERN)

        def size_limits():
            hints = s.run_tool(["xprop", "-id", str(win), "WM_NORMAL_HINTS"])
            found = [re.search(r"%s: (\d+) by (\d+)" % kind, hints) for kind in ("minimum size", "maximum size")]
            return [tuple(map(int, m.groups())) if m else None for m in found]

        def try_to_resize():
            # As a user's drag on the frame would: the window manager is asked, and judges by the hints.
            s.run_tool(["xdotool", "windowsize", str(win), "1002", "678"])
            s.run_tool(["wmctrl", "-i", "-r", str(win), "-e", "0,-1,-1,1003,679"])
            # Something the window manager does after both requests: it has answered them by then.
            s.run_tool(["wmctrl", "-i", "-r", str(win), "-b", "add,above"])
            s.wait_for(lambda: "_NET_WM_STATE_ABOVE" in s.run_tool(["xprop", "-id", str(win), "_NET_WM_STATE"]),
                       "the window manager to handle the requests")
            s.run_tool(["wmctrl", "-i", "-r", str(win), "-b", "remove,above"])
            return s.geometry(win).size()

        # First with no instrument (the window keeps its first size), then with the stand-in,
        # whose editor sets the window's size.
        for stage, size in (("no instrument", WINDOW_SIZE),
                            ("the editor's size", main_window_size(STANDIN_EDITOR_SIZE))):
            with self.subTest(stage=stage):
                if stage == "no instrument":
                    self.dismiss_alert(s, "Couldn't create plugin")
                else:
                    self.assertEqual(s.quit(), 0)
                    s.install_plugin("FenlowStandIn.so")
                    s.start_host()
                    win = s.wait_window(MAIN_WINDOW_PATTERN)
                    s.wait_instrument_shown(win)
                s.wait_geometry(win, lambda g: g.size() == size, "the window at %d x %d" % size)
                self.assertEqual(try_to_resize(), size, "the window manager resized the window")
                self.assertEqual(size_limits(), [size, size], "the size hints do not hold the window's size")
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
