# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's scale on a high-resolution screen: from the desktop's XSETTINGS where it publishes a
scale, from the X resource Xft.dpi alone where it does not (a bare window manager, a DPI setting)."""

import os
import unittest

from e2e_processes import stop_process
from fenlow_e2e import HostTestCase, MAIN_WINDOW_PATTERN

# The window at 1x with no instrument: the host's own content and frame, in logical pixels.
WINDOW_SIZE = (1177, 758)
# Room for the window at 2x.
SCREEN = (3200, 2000)

# (Xft.dpi, the scale XSETTINGS publishes or None, the host's scale)
CASES = (
    (96, None, 1),
    (144, None, 2),
    (192, None, 2),
    (96, 2, 2),
    # A 200 % desktop publishes both: the scale counts once.
    (192, 2, 2),
)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class DesktopScaleTest(HostTestCase):
    def test_the_window_takes_the_scale_of_xsettings_or_else_of_xft_dpi(self):
        s = self.open_session(jack=True, window_manager="openbox", screen=SCREEN)
        resources = os.path.join(s.dir, "Xresources")

        for dpi, published, scale in CASES:
            with self.subTest(dpi=dpi, xsettings=published):
                with open(resources, "w", encoding="utf-8") as f:
                    f.write("Xft.dpi: %d\n" % dpi)
                s.run_tool(["xrdb", "-nocpp", "-load", resources])

                xsettings = None
                if published is not None:
                    config = os.path.join(s.dir, "xsettingsd.conf")
                    with open(config, "w", encoding="utf-8") as f:
                        f.write("Gdk/WindowScalingFactor %d\n" % published)
                    log = "xsettingsd-%d.log" % dpi
                    xsettings = s.spawn(["xsettingsd", "-c", config], log)
                    s.wait_for(lambda: "Took ownership" in read_text(os.path.join(s.dir, log)),
                               "xsettingsd to own the XSETTINGS selection")
                try:
                    s.start_host()
                    win = s.wait_window(MAIN_WINDOW_PATTERN)
                    expected = (WINDOW_SIZE[0] * scale, WINDOW_SIZE[1] * scale)
                    # No instrument is installed: its alert comes, at the same scale.
                    self.dismiss_alert(s, "Couldn't create plugin")
                    s.wait_geometry(win, lambda g: g.size() == expected, "the window at %d x %d" % expected)
                    self.assertEqual(s.quit(), 0)
                finally:
                    stop_process(xsettings)


if __name__ == "__main__":
    unittest.main()
