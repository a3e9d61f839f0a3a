# SPDX-License-Identifier: GPL-3.0-or-later
"""The main window as a user first sees it: place, size, colours, title bar, and quitting."""

import unittest

from fenlow_e2e import HostTestCase, MAIN_WINDOW_PATTERN, colour_of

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


if __name__ == "__main__":
    unittest.main()
