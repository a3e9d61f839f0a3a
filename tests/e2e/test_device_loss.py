# SPDX-License-Identifier: GPL-3.0-or-later
"""Losing the audio device while the instrument plays: the JACK server stops under the running
host and comes back. The host keeps running and usable, tells the player it is waiting for the
device, lets no note hang, plays again by itself once the server is back, and still writes its
settings at quit."""

import re
import signal
import time
import unittest

from fenlow_e2e import (JACK_SETUP, KEYBOARD_BUTTON, OPTIONS_BUTTON, TEMPO_FIELD, HostTestCase, MAIN_WINDOW_NAME,
                        MAIN_WINDOW_PATTERN, WINDOW_WITH_STANDIN_EDITOR, wav_levels)
from framework_assertions import assertion_line

DIALOG_SIZE = (389 + 2, 438 + 28)
# The notice of a lost device: a strip above the instrument, and a point inside it (content coordinates).
NOTICE_HEIGHT = 24
NOTICE_COLOUR = (0xf0, 0xc0, 0x40)
NOTICE_PROBE = (4, 4)
WINDOW_WITH_NOTICE = (WINDOW_WITH_STANDIN_EDITOR[0], WINDOW_WITH_STANDIN_EDITOR[1] + NOTICE_HEIGHT)


PREPARED = "prepare rate=48000 block=512"
NOTE_ON_48 = r"midi frame=\d+ status=0x90 data1=48 data2=[1-9]\d*"
NOTE_OFF_48 = r"midi frame=\d+ status=0x80 data1=48 data2=\d+"
SILENCE = 1e-4
# The framework asserts that a JACK server which shuts down reports no error, but a server that
# is stopped always reports one; that assertion (and only it) is allowed here.
# Found by its file and condition, wherever the framework has it.
SERVER_SHUTDOWN_ASSERTION = assertion_line("juce_linux_JackAudio.cpp", "code == 0")
# While the server's process is stopped, a look for it hangs until the process continues; the
# window must go on answering. Generous for a loaded machine, and far below the time the host
# once waited for such a look (15 s).
ANSWERS_WITHIN = 5.0


def suspends(lines):
    return [int(m.group(1)) for m in (re.fullmatch(r"suspend held=(\d+)", line) for line in lines) if m]


class DeviceLossTest(HostTestCase):
    def open_session(self, **kwargs):
        s = super().open_session(**kwargs)
        every_defect = s.stderr_defects
        s.stderr_defects = lambda: [line for line in every_defect() if line != SERVER_SHUTDOWN_ASSERTION]
        return s

    def device_dialog(self, s):
        return s.wait_host_window(lambda name, g: name == "" and g.size() == DIALOG_SIZE,
                                  "the untitled device dialog (%d x %d)" % DIALOG_SIZE)

    def start_playing(self):
        """The host on a JACK server it was told to use, with the stand-in loaded and prepared."""
        s = self.open_session(jack=True, rate=48000, period=512)
        s.install_plugin("FenlowStandIn.so")
        s.write_settings(JACK_SETUP)
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        s.wait_probe(PREPARED)
        return s, main

    def open_options(self, s, main):
        s.click(main, *OPTIONS_BUTTON)
        return self.device_dialog(s)

    def host_feeds_playback(self, s):
        ports = s.jack_ports(connections=True)
        links = [ports.get("system:playback_%d" % n, []) for n in (1, 2)]
        return all(l and not any(p.startswith("system:") for p in l) for l in links)

    def assert_silent(self, s, name):
        peak, rms = wav_levels(s.wait_capture(s.start_capture(name, seconds=1)))
        self.assertLess(peak, SILENCE, "%s: the instrument still sounds (peak %.5f, rms %.5f)" % (name, peak, rms))

    def notice_shown(self, s, main):
        """Whether the main window shows the lost-device notice: the window has grown by its strip
        above the instrument, and the strip has its colour."""
        g = s.geometry(main)
        if g.size() != WINDOW_WITH_NOTICE:
            return False
        return s.screenshot().pixel(g.x + 1 + NOTICE_PROBE[0], g.y + 27 + NOTICE_PROBE[1]) == NOTICE_COLOUR

    def test_a_stopped_server_is_waited_for_with_a_notice_and_the_restarted_one_plays_by_itself(self):
        s, main = self.start_playing()
        s.wait_for(lambda: self.host_feeds_playback(s), "the host's outputs to feed the server")

        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 60,
                                      "the on-screen keyboard window")
        s.wait_focus(keyboard)

        # A key is down when the server goes: the instrument is suspended mid-note.
        s.key_down("a")
        try:
            s.wait_probe(NOTE_ON_48)
            before_loss = len(s.probe_lines())
            s.stop_jack()
            s.wait_probe(r"suspend held=[1-9]\d*", after=before_loss)
        finally:
            s.key_up("a")

        # The player is told, without a dialog in the way.
        s.wait_for(lambda: self.notice_shown(s, main), "the lost-device notice in the main window")
        s.save_screenshot(label="device-lost-notice")
        self.assertEqual([name for _, name, _ in s.host_windows() if name not in ("", MAIN_WINDOW_NAME)], [])

        # Still usable without a device: "Options" opens (on an empty device list) and closes.
        self.assertTrue(s.host_running())
        dialog = self.open_options(s, main)
        s.wait_focus(dialog)
        s.key("Escape")
        s.wait_window_gone(dialog)

        # The server comes back under the same name: the host finds it and prepares the instrument
        # afresh by itself, and the notice goes.
        before_restart = len(s.probe_lines())
        s.start_jack()
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_for(lambda: self.host_feeds_playback(s), "the host's outputs to feed the restarted server")
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")
        self.assertFalse(self.notice_shown(s, main))

        # The note that was down at the loss does not come back, and nothing clicks.
        self.assert_silent(s, "after-restart.wav")

        # And the instrument plays again.
        s.run_tool(["xdotool", "windowfocus", str(keyboard)])
        s.wait_focus(keyboard)
        played = s.record_held_key("a", "played.wav", 2, NOTE_ON_48, NOTE_OFF_48, after=before_restart)
        peak, rms = wav_levels(played)
        self.assertGreater(peak, 0.05, "the instrument was not heard after the restart (peak %.5f)" % peak)
        self.assert_silent(s, "after-release.wav")

        self.assertEqual(s.quit(), 0)
        self.assertEqual(suspends(s.probe_lines()[before_restart:]), [0], s.probe_lines())
        self.assertEqual(len([l for l in s.probe_lines()[before_restart:] if l == PREPARED]), 1, s.probe_lines())
        setup = s.audio_setup()
        self.assertIsNotNone(setup, "audioSetup should name the device:\n" + s.settings_text())
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")), ("JACK", "system"))

    def test_quitting_while_the_server_is_down_exits_cleanly_and_keeps_the_chosen_device(self):
        s, main = self.start_playing()
        loaded = len(s.probe_lines())

        s.stop_jack()
        s.wait_probe(r"suspend held=0", after=loaded)

        self.assertEqual(s.quit(), 0)
        self.assertEqual(s.probe_lines()[-1], "close")
        setup = s.audio_setup()
        self.assertIsNotNone(setup, "audioSetup should name the device:\n" + s.settings_text())
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")), ("JACK", "system"))

    def test_the_window_answers_while_the_server_being_waited_for_is_stopped_and_plays_once_it_continues(self):
        s, main = self.start_playing()
        s.stop_jack()
        s.wait_for(lambda: self.notice_shown(s, main), "the lost-device notice in the main window")

        # The server comes back, and its process is stopped as soon as it takes connections: the
        # host's next look for it hangs in the server.
        before_restart = len(s.probe_lines())
        s.start_jack(wait=False)
        s.wait_for(lambda: "listening" in s.jack_socket_states(), "the new server to listen",
                   interval=0.001)
        s.jackd.send_signal(signal.SIGSTOP)
        try:
            s.wait_for(lambda: "pending" in s.jack_socket_states(), "the host's look to hang in the stopped server")
            self.assertTrue(self.notice_shown(s, main), "the host took the device before the server stopped")

            # A refused tempo is answered by an alert.
            s.click(main, *TEMPO_FIELD)
            s.wait_focus(main, timeout=ANSWERS_WITHIN)
            s.key("ctrl+a", "BackSpace")
            s.type_text("12a")
            started = time.monotonic()
            s.key("Return")
            alert = s.wait_for(lambda: [w for w in s.find_windows(name=MAIN_WINDOW_PATTERN) if w != main],
                               "the alert that refuses the tempo", timeout=ANSWERS_WITHIN)
            self.assertLess(time.monotonic() - started, ANSWERS_WITHIN)
            s.wait_focus(alert[0])
            s.key("Return")
            s.wait_window_gone(alert[0])

            started = time.monotonic()
            s.click(main, *KEYBOARD_BUTTON)
            s.wait_host_window(lambda name, g: name == "" and g.size() == (420, 50), "the on-screen keyboard window",
                               timeout=ANSWERS_WITHIN)
            self.assertLess(time.monotonic() - started, ANSWERS_WITHIN)
            self.assertTrue(self.notice_shown(s, main), "the host took the device while the server was stopped")
        finally:
            s.jackd.send_signal(signal.SIGCONT)

        # Continued, the server is found and the instrument prepared afresh.
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
