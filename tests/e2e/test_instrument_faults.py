# SPDX-License-Identifier: GPL-3.0-or-later
"""Instruments that crash or hang: one that fails while loading is tried in a separate process
first, reported in the "Couldn't create plugin" alert, and the host stays up, usable, and quits
with 0; one that crashes later, during play, takes the host down but not the device setup chosen
before it."""

import signal
import unittest

from fenlow_e2e import JACK_SETUP, KEYBOARD_BUTTON, OPTIONS_BUTTON, HostSession, HostTestCase, MAIN_WINDOW_PATTERN

DEVICE_DIALOG_SIZE = (389 + 2, 438 + 28)
KEYBOARD_WINDOW_SIZE = (420, 50)
# In the device dialog on the JACK dummy server: the "Input:" device list, and in the menu it opens
# the second of its two 24-pixel items, "<< none >>".
INPUT_DEVICE_LIST = (225, 126)
NO_INPUT_DEVICE_ITEM = (80, 24 + 12)
# The hang counts as one after 20 s; the alert follows.
HANG_TIMEOUT = 90
NOTE_ON = r"midi frame=\d+ status=0x90 data1=48 data2=[1-9]\d*"


def device_dialog(s):
    return s.wait_host_window(lambda name, g: name == "" and g.size() == DEVICE_DIALOG_SIZE,
                              "the untitled device dialog")


class InstrumentFaultTest(HostTestCase):
    # (installed stand-in, what the alert and the host's log say)
    LOADING_FAULTS = [
        ("FenlowStandInCrashInEntry.so", "crashed while loading, at the stage of loading the file (SIGSEGV)"),
        ("FenlowStandInCrashOnOpen.so", "crashed while loading, at the stage of opening (SIGSEGV)"),
        ("FenlowStandInCrashInBlock.so", "crashed while loading, at the stage of processing (SIGSEGV)"),
        ("FenlowStandInCrashInEditor.so", "crashed while loading, at the stage of opening its editor (SIGABRT)"),
        ("FenlowStandInHangOnOpen.so",
         "stopped answering while loading, at the stage of opening (no progress for 20 seconds)"),
    ]

    def test_an_instrument_that_crashes_or_hangs_while_loading_is_reported_and_the_host_stays_usable(self):
        for plugin, reported in self.LOADING_FAULTS:
            with self.subTest(plugin=plugin), HostSession(jack=True, label="fault-" + plugin) as s:
                s.write_settings(JACK_SETUP)
                s.install_plugin(plugin)
                s.start_host()
                main = s.wait_window(MAIN_WINDOW_PATTERN)

                # The alert's text is drawn, not readable from outside; the host logs the same text.
                self.dismiss_alert(s, "Couldn't create plugin", timeout=HANG_TIMEOUT)
                logged = "Couldn't create plugin: The instrument at %s %s." % (s.plugin_path, reported)
                self.assertIn(logged, s.host_stderr())
                self.assertEqual(s.probe_lines(), [], "the instrument was loaded into the host")
                self.assertEqual(s.geometry(main).size(), (1177, 758))

                s.click(main, *OPTIONS_BUTTON)
                dialog = device_dialog(s)
                s.wait_focus(dialog)
                s.key("Escape")
                s.wait_window_gone(dialog)

                s.click(main, *KEYBOARD_BUTTON)
                s.wait_host_window(lambda name, g: g.size() == KEYBOARD_WINDOW_SIZE, "the keyboard window")

                self.assertTrue(s.host_running())
                self.assertEqual(s.quit(), 0)

    def test_a_crash_during_play_keeps_the_device_setup_chosen_before_it(self):
        s = self.open_session(jack=True)
        s.write_settings(JACK_SETUP)
        s.install_plugin("FenlowStandInCrashOnNote.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        self.assertEqual(s.audio_setup().get("audioInputDeviceName"), "system")

        # The player turns the input device off in "Options" and closes the dialog.
        s.click(main, *OPTIONS_BUTTON)
        dialog = device_dialog(s)
        s.click(dialog, *INPUT_DEVICE_LIST)
        menu = s.wait_window("^menu$")
        # Pointed at, then taken with Return once the menu shows the item highlighted: the
        # framework's menu ignores a click that comes too soon after it opened, and follows the
        # pointer on a timer of its own, so a Return before that takes nothing.
        g = s.geometry(menu)
        item = (g.x + 4, g.y + NO_INPUT_DEVICE_ITEM[1])
        unhighlighted = s.screenshot().pixel(*item)
        s.run_tool(["xdotool", "mousemove", "--window", str(menu)] + [str(v) for v in NO_INPUT_DEVICE_ITEM])
        s.wait_for(lambda: s.screenshot().pixel(*item) != unhighlighted, "the pointed-at menu item highlighted")
        s.key("Return")
        s.wait_window_gone(menu)
        s.wait_focus(dialog)
        s.key("Escape")
        s.wait_window_gone(dialog)

        # Then plays: the hundredth note takes the instrument, and the host with it, down.
        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: g.size() == KEYBOARD_WINDOW_SIZE, "the keyboard window")
        s.wait_focus(keyboard)
        s.key_down("a")
        s.wait_probe(NOTE_ON)
        s.key_up("a")
        s.run_tool(["xdotool", "key", "--delay", "30"] + ["a"] * 120, timeout=120)
        self.assertEqual(s.host_exit_code(timeout=60), -signal.SIGSEGV)

        setup = s.audio_setup()
        self.assertIsNotNone(setup, s.settings_text())
        self.assertEqual(setup.get("deviceType"), "JACK")
        self.assertEqual(setup.get("audioInputDeviceName"), "", s.settings_text())


if __name__ == "__main__":
    unittest.main()
