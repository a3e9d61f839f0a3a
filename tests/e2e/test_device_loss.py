# SPDX-License-Identifier: GPL-3.0-or-later
"""Losing the audio device while the instrument plays: the JACK server stops under the running
host. The host quits cleanly while it waits and keeps the chosen device, and its window answers
while the server it waits for hangs. (The server restarting with a note held, on every server and
device type, is test_server_restart.)"""

import signal
import time
import unittest

from e2e_probe import CLOSED, PREPARED_48000_512 as PREPARED, notice_shown, suspended
from fenlow_e2e import (JACK_SETUP, KEYBOARD_BUTTON, TEMPO_FIELD, HostTestCase, MAIN_WINDOW_PATTERN,
                        WINDOW_WITH_STANDIN_EDITOR)
from framework_assertions import assertion_line

# The framework asserts that a JACK server which shuts down reports no error, but a server that
# is stopped always reports one; that assertion (and only it) is allowed here.
# Found by its file and condition, wherever the framework has it.
SERVER_SHUTDOWN_ASSERTION = assertion_line("juce_linux_JackAudio.cpp", "code == 0")
# While the server's process is stopped, a look for it hangs until the process continues; the
# window must go on answering. Generous for a loaded machine, and far below the time the host
# once waited for such a look (15 s).
ANSWERS_WITHIN = 5.0


class DeviceLossTest(HostTestCase):
    def open_session(self, **kwargs):
        s = super().open_session(**kwargs)
        every_defect = s.stderr_defects
        s.stderr_defects = lambda: [line for line in every_defect() if line != SERVER_SHUTDOWN_ASSERTION]
        return s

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

    def test_quitting_while_the_server_is_down_exits_cleanly_and_keeps_the_chosen_device(self):
        s, main = self.start_playing()
        loaded = len(s.probe_lines())

        s.stop_jack()
        s.wait_probe(suspended(0), after=loaded)

        self.assertEqual(s.quit(), 0)
        self.assertEqual(s.probe_lines()[-1], CLOSED)
        setup = s.audio_setup()
        self.assertIsNotNone(setup, "audioSetup should name the device:\n" + s.settings_text())
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")), ("JACK", "system"))

    def test_the_window_answers_while_the_server_being_waited_for_is_stopped_and_plays_once_it_continues(self):
        s, main = self.start_playing()
        s.stop_jack()
        s.wait_for(lambda: notice_shown(s, main), "the lost-device notice in the main window")

        # The server comes back, and its process is stopped as soon as it takes connections: the
        # host's next look for it hangs in the server.
        before_restart = len(s.probe_lines())
        s.start_jack(wait=False)
        s.wait_for(lambda: "listening" in s.jack_socket_states(), "the new server to listen",
                   interval=0.001)
        s.jackd.send_signal(signal.SIGSTOP)
        try:
            s.wait_for(lambda: "pending" in s.jack_socket_states(), "the host's look to hang in the stopped server")
            self.assertTrue(notice_shown(s, main), "the host took the device before the server stopped")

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
            self.assertTrue(notice_shown(s, main), "the host took the device while the server was stopped")
        finally:
            s.jackd.send_signal(signal.SIGCONT)

        # Continued, the server is found and the instrument prepared afresh.
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
