# SPDX-License-Identifier: GPL-3.0-or-later
"""Audio device start-up: the device dialog when nothing can be opened, and the device setup
kept in the settings file across runs."""

import os
import unittest

from fenlow_e2e import JACK_SETUP, HostSession, HostTestCase, MAIN_WINDOW_PATTERN

DIALOG_PATTERN = "^Select Audio Device$"
FRAME = (2, 28)                       # 1-pixel border each side, 26-pixel title bar
DIALOG_CONTENT_SIZE = (389, 438)
WHITE = (255, 255, 255)



def playback_sources(session):
    """What feeds the server's two playback ports, when both are fed by ports of another client."""
    ports = session.jack_ports(connections=True)
    sources = [ports.get("system:playback_%d" % n, []) for n in (1, 2)]
    if all(links and not any(p.startswith("system:") for p in links) for links in sources):
        return sources
    return None


class DeviceDialogTest(HostTestCase):
    def start_without_device(self):
        s = self.open_session(jack=False)
        s.start_host()
        dialog = s.wait_window(DIALOG_PATTERN)
        return s, dialog

    def test_without_a_device_the_dialog_comes_first_white_and_closing_it_opens_the_main_window(self):
        closings = {
            "Escape": lambda s, dialog, g: (s.wait_focus(dialog), s.key("Escape")),
            "close button": lambda s, dialog, g: s.click(dialog, g.width - 18, 14),
        }
        for how, close_dialog in closings.items():
            with self.subTest(closed_with=how):
                s, dialog = self.start_without_device()
                g = s.geometry(dialog)

                # Modal before the main window exists on screen: the dialog is the host's only window.
                self.assertEqual([name for _, name, _ in s.host_windows()], ["Select Audio Device"])
                self.assertEqual(s.find_windows(name=MAIN_WINDOW_PATTERN), [])

                def client_area_problems(img):
                    x, y, w, h = g.x + 1, g.y + FRAME[1] - 1, g.width - FRAME[0], g.height - FRAME[1]
                    not_white = img.pixels_not(WHITE, x, y, w, h)
                    problems = [p for p in not_white if (p[0], p[1]) in
                                {(x, y + 2), (x + w - 1, y + 2), (x, y + h - 1), (x + w - 1, y + h - 1)}]
                    if len(not_white) > 0.15 * w * h:
                        problems.append("only %d of %d client pixels are white" % (w * h - len(not_white), w * h))
                    return problems
                s.wait_screen(client_area_problems, "a white device dialog")
                self.assertEqual(s.find_windows(name=MAIN_WINDOW_PATTERN), [])

                close_dialog(s, dialog, g)
                s.wait_window_gone(dialog)
                main = s.wait_window(MAIN_WINDOW_PATTERN)
                self.assertEqual(s.geometry(main).size(), (1177, 758))
                self.dismiss_alert(s, "Couldn't create plugin")
                self.assertEqual(s.quit(), 0)
                s.close()

    def test_device_dialog_content_is_389_by_438(self):
        s, dialog = self.start_without_device()
        g = s.geometry(dialog)
        self.assertEqual((g.width - FRAME[0], g.height - FRAME[1]), DIALOG_CONTENT_SIZE,
                         "device dialog window is %r" % g)
        s.wait_focus(dialog)
        s.key("Escape")
        s.wait_window_gone(dialog)
        s.wait_window(MAIN_WINDOW_PATTERN)
        self.dismiss_alert(s, "Couldn't create plugin")
        self.assertEqual(s.quit(), 0)


class DeviceSettingsTest(HostTestCase):
    # (case, settings file before the start or None, expected deviceType at quit or None for empty)
    CASES = [
        ("first start", None, None),
        ("saved JACK setup", JACK_SETUP, "JACK"),
        ("file that is not XML", "this is not a settings file\x00\xff\n", None),
    ]

    def test_device_setup_is_reopened_from_the_settings_file_and_written_back_at_quit(self):
        for case, before, expected_type in self.CASES:
            with self.subTest(case=case), HostSession(jack=True, label="settings-" + case.replace(" ", "-")) as s:
                if before is not None:
                    s.write_settings(before)
                s.start_host()

                s.wait_window(MAIN_WINDOW_PATTERN)
                self.assertEqual(s.find_windows(name=DIALOG_PATTERN), [], "the device dialog showed")
                # The device is open: the host's outputs feed the server's playback ports.
                s.wait_for(lambda: playback_sources(s), "the host's outputs to feed system:playback_1/2")

                self.dismiss_alert(s, "Couldn't create plugin")
                self.assertEqual(s.find_windows(name=DIALOG_PATTERN), [])
                self.assertEqual(s.quit(), 0)

                setup = s.audio_setup()
                if expected_type is None:
                    self.assertIsNone(setup, "audioSetup should be empty:\n" + s.settings_text())
                else:
                    self.assertIsNotNone(setup, "audioSetup should name a device:\n" + s.settings_text())
                    self.assertEqual(setup.get("deviceType"), expected_type)
                    self.assertEqual(setup.get("audioOutputDeviceName"), "system")


class NoPipeWireTest(HostTestCase):
    def test_a_machine_with_pipewires_library_and_no_server_reads_no_word_of_pipewire(self):
        # PipeWire's client library without its configuration files, as another program's
        # dependency installs it, and no server: the host plays on JACK and says nothing of it.
        s = self.open_session(jack=True)
        no_configuration = os.path.join(s.dir, "no-pipewire-configuration")
        os.makedirs(no_configuration)
        host_env = s.driver.host_env
        s.driver.host_env = lambda: dict(host_env(), PIPEWIRE_CONFIG_DIR=no_configuration)
        s.write_settings(JACK_SETUP)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        s.wait_instrument_shown(s.wait_window(MAIN_WINDOW_PATTERN))
        s.wait_for(lambda: playback_sources(s), "the host's outputs to feed system:playback_1/2")
        self.assertEqual(s.quit(), 0)
        self.assertEqual([line for line in s.host_stderr().splitlines() if "pw." in line or "PipeWire" in line], [])


if __name__ == "__main__":
    unittest.main()
