# SPDX-License-Identifier: GPL-3.0-or-later
"""The title bar's controls: "Options" and its device dialog, and the tempo field, checked with no
window manager and under a real one."""

import unittest

from fenlow_e2e import (BARE_TITLE_BAR, KEYBOARD_BUTTON, OPTIONS_BUTTON, TEMPO_FIELD, HostTestCase,
                        MAIN_WINDOW_PATTERN)

DIALOG_SIZE = (389 + 2, 438 + 28)       # content plus the dialog's own frame and title bar
WINDOW_MANAGERS = (None, "openbox")


def tempo_line(tempo):
    return r"time tempo=%s num=4 den=4 .*" % tempo


class TitleBarTest(HostTestCase):
    def start(self, window_manager):
        s = self.open_session(jack=True, window_manager=window_manager)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        return s, s.wait_window(MAIN_WINDOW_PATTERN)

    def device_dialog(self, s, main):
        return s.wait_host_window(lambda name, g: name == "" and g.size() == DIALOG_SIZE,
                                  "the untitled device dialog (%d x %d)" % DIALOG_SIZE)

    def refusal_alerts(self, s, main):
        return [w for w in s.find_windows(name=MAIN_WINDOW_PATTERN) if w != main]

    def test_options_opens_the_white_device_dialog_which_blocks_the_window_and_closes_with_escape(self):
        for window_manager in WINDOW_MANAGERS:
            with self.subTest(window_manager=window_manager):
                s, main = self.start(window_manager)

                # Opened before the instrument loads: the load still happens behind the dialog.
                s.click(main, *OPTIONS_BUTTON)
                dialog = self.device_dialog(s, main)
                s.wait_probe("editor open width=800 height=450")

                g = s.geometry(dialog)
                inside = s.screenshot().pixels_not((255, 255, 255), g.x + 2, g.y + g.height - 40, g.width - 4, 30)
                self.assertEqual(inside, [], "the dialog's lower part is not white")

                # While it is up the main window ignores clicks: no keyboard window appears.
                s.click(main, *KEYBOARD_BUTTON)
                s.key("Escape")
                s.wait_window_gone(dialog)
                self.assertFalse(any(name == "" and geometry.size() == (420, 50)
                                     for _, name, geometry in s.host_windows()))

                s.click(main, *KEYBOARD_BUTTON)
                s.wait_host_window(lambda name, g: g.size() == (420, 50), "the keyboard window after the dialog")
                self.assertEqual(s.quit(), 0)
                s.close()

    def test_a_typed_tempo_reaches_the_instrument_on_return_and_on_focus_loss(self):
        s, main = self.start(None)
        s.wait_probe(tempo_line(120))

        # The click leaves the bare number selected: typing replaces it.
        self.click_field(s, main)
        s.type_text("95")
        s.key("Return")
        s.wait_probe(tempo_line(95))

        # The prefix is gone while editing: appending keeps a valid number.
        self.click_field(s, main)
        s.key("End")
        s.type_text("5")
        s.key("Return")
        s.wait_probe(tempo_line(955))

        # Moving the focus away stores the tempo just as Return does.
        self.click_field(s, main)
        s.type_text("88.5")
        s.click(main, *BARE_TITLE_BAR)
        s.wait_probe(tempo_line(88.5))

        self.assertEqual(self.refusal_alerts(s, main), [])
        self.assertEqual(s.quit(), 0)

    def test_each_refused_text_gives_exactly_one_alert_and_leaves_the_tempo_unchanged(self):
        refused = ["12a", "-5", "1e3", "1,5", " 95", "1.2.3", "0", ".", ""]

        for window_manager in WINDOW_MANAGERS:
            with self.subTest(window_manager=window_manager):
                s, main = self.start(window_manager)
                s.wait_probe(tempo_line(120))

                for accepted, text in enumerate(refused, start=100):
                    with self.subTest(text=text):
                        self.click_field(s, main)
                        s.key("ctrl+a", "BackSpace")
                        if text:
                            s.type_text(text)
                        s.key("Return")

                        alert = s.wait_for(lambda: self.refusal_alerts(s, main) or None, "the refusal alert")
                        self.assertEqual(len(alert), 1)
                        self.dismiss_alert_window(s, alert[0])

                        # A second alert would be modal and keep this valid tempo from arriving.
                        self.click_field(s, main)
                        s.key("ctrl+a")
                        s.type_text(str(accepted))
                        s.key("Return")
                        before = len(s.probe_lines())
                        s.wait_probe(tempo_line(accepted), after=before - 1 if before else 0)
                        self.assertEqual(self.refusal_alerts(s, main), [])

                tempos = [line.split()[1] for line in s.probe_lines() if line.startswith("time ")]
                expected = ["tempo=120"] + ["tempo=%d" % t for t in range(100, 100 + len(refused))]
                self.assertEqual(tempos, expected, "a refused text changed the tempo the instrument sees")
                self.assertEqual(s.quit(), 0)
                s.close()

    def test_a_refused_text_left_by_focus_loss_loses_its_prefix_characters_on_the_next_focus(self):
        s, main = self.start(None)
        s.wait_probe(tempo_line(120))

        # '1 2' is refused on focus loss; the next focus removes the space, leaving 12.
        self.click_field(s, main)
        s.type_text("1 2")
        s.click(main, *BARE_TITLE_BAR)
        self.dismiss_alert_window(s, s.wait_for(lambda: self.refusal_alerts(s, main) or None, "the alert")[0])
        self.click_field(s, main)
        s.key("Return")
        s.wait_probe(tempo_line(12))

        # 'a1b' keeps its letters (only capital B, P and M go) and is refused again.
        self.click_field(s, main)
        s.type_text("a1b")
        s.click(main, *BARE_TITLE_BAR)
        self.dismiss_alert_window(s, s.wait_for(lambda: self.refusal_alerts(s, main) or None, "the alert")[0])
        self.click_field(s, main)
        s.key("Return")
        self.dismiss_alert_window(s, s.wait_for(lambda: self.refusal_alerts(s, main) or None, "the second alert")[0])

        self.assertEqual([l for l in s.probe_lines() if l.startswith("time ")][-1].split()[1], "tempo=12")
        self.assertEqual(s.quit(), 0)

    def test_clicks_on_the_window_while_the_alert_is_up_leave_one_alert_above_it_and_the_field_usable(self):
        # A window manager gives the clicked window the focus, which the framework hands back to
        # the field, and the alert then takes it again.
        s, main = self.start("openbox")
        s.wait_probe(tempo_line(120))
        self.click_field(s, main)
        s.type_text("12a")
        s.key("Return")
        alert = s.wait_for(lambda: self.refusal_alerts(s, main) or None, "the refusal alert")[0]
        s.wait_focus(alert)

        def stacking():
            out = s.run_tool(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
            return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()]

        for click in range(3):
            s.click(main, *BARE_TITLE_BAR)
            # An alert comes forward, with the focus, after each click: the one that was up.
            s.wait_for(lambda: s.focused_window() in self.refusal_alerts(s, main), "an alert with the focus")
            self.assertEqual(self.refusal_alerts(s, main), [alert], "after click %d" % (click + 1))
            order = stacking()
            self.assertGreater(order.index(alert), order.index(main), "the alert went behind the window")

        self.dismiss_alert_window(s, alert)
        self.assertEqual(self.refusal_alerts(s, main), [], "another alert was left behind the window")

        # The field answers again: a valid tempo arrives, with no alert.
        self.click_field(s, main)
        s.key("ctrl+a")
        s.type_text("95")
        s.key("Return")
        s.wait_probe(tempo_line(95))
        self.assertEqual(self.refusal_alerts(s, main), [])
        self.assertEqual(s.quit(), 0)

    def click_field(self, s, main):
        """Clicks into the tempo field and waits until the window has the keyboard focus, so that
        keys typed next reach it (after an alert the focus is nowhere until the click lands)."""
        s.click(main, *TEMPO_FIELD)
        s.wait_focus(main)

    def dismiss_alert_window(self, s, alert):
        s.wait_focus(alert)
        s.key("Return")
        s.wait_window_gone(alert)
        if s.window_manager is None:
            # A window manager hands the focus back to the main window when the alert goes;
            # without one the focus falls to the root window, so do what it would do.
            main = s.find_windows(name=MAIN_WINDOW_PATTERN)[0]
            s.run_tool(["xdotool", "windowfocus", "--sync", str(main)])


if __name__ == "__main__":
    unittest.main()
