# SPDX-License-Identifier: GPL-3.0-or-later
"""A sound server that hangs rather than dies (its process stopped by SIGSTOP) under a playing
host: "Options" still opens the device dialog at once, listing what it can and naming the kind of
device that did not answer; the window, the tempo field and the on-screen keyboard go on
answering; once the server continues, the dialog is whole again and the host still plays there.
One case per server: a JACK server, and a PipeWire desktop with the host on its own PipeWire
device (PipeWire's JACK library answers for the JACK type there too)."""

import signal
import time
import unittest

from e2e_desktop import PipeWireDesktop
from e2e_probe import PREPARED_48000_512, prepared
from fenlow_e2e import (JACK_SETUP, KEYBOARD_BUTTON, OPTIONS_BUTTON, PIPEWIRE_SINK_PLAYBACK, TEMPO_FIELD,
                        HostTestCase, MAIN_WINDOW_PATTERN)

DIALOG_FRAME = (2, 28)
DIALOG_CONTENT = (389, 438)
# The line above the selector's controls that names the kinds of device that did not answer.
SILENT_TYPES_LINE = 40
# Each kind of device's scan is waited for 0.5 s at most (BoundedScanDeviceType::scanDeadlineMs),
# all at once; this leaves a loaded machine room, and is far below a scan that hangs.
OPENS_WITHIN = 2.5
ANSWERS_WITHIN = 5.0
SILENT_LINE = r"FenlowHost: no answer from the %s devices' server within \d+ ms"


def dialog_size(silent_line):
    return (DIALOG_CONTENT[0] + DIALOG_FRAME[0],
            DIALOG_CONTENT[1] + DIALOG_FRAME[1] + (SILENT_TYPES_LINE if silent_line else 0))


class FrozenServerTest(HostTestCase):
    # (case, how the host is started and what feeds the server's playback, the server's process,
    #  the kinds of device that cannot answer while it is stopped)
    def start_on_jack(self):
        s = self.open_session(jack=True, rate=48000, period=512)
        s.install_plugin("FenlowStandIn.so")
        s.write_settings(JACK_SETUP)
        s.start_host()
        s.wait_probe(PREPARED_48000_512)
        plays = lambda: all(s.jack_ports(connections=True).get("system:playback_%d" % n) for n in (1, 2))
        return s, lambda: s.jackd, plays

    def start_on_pipewire(self):
        s = self.open_session(jack=False, pipewire=True)
        PipeWireDesktop(s, self.addCleanup).start()
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        s.wait_probe(prepared(48000))
        plays = lambda: all(s.jack_ports(connections=True).get(p) for p in PIPEWIRE_SINK_PLAYBACK)
        return s, lambda: s.pipewire, plays

    CASES = [
        ("JACK server", start_on_jack, ["JACK"]),
        ("PipeWire desktop", start_on_pipewire, ["JACK", "PipeWire"]),
    ]

    def open_options(self, s, main, silent_line):
        started = time.monotonic()
        s.click(main, *OPTIONS_BUTTON)
        size = dialog_size(silent_line)
        dialog = s.wait_host_window(lambda name, g: name == "" and g.size() == size,
                                    "the untitled device dialog (%d x %d)" % size, timeout=ANSWERS_WITHIN)
        return dialog, time.monotonic() - started

    def close_dialog(self, s, dialog):
        s.wait_focus(dialog)
        s.key("Escape")
        s.wait_window_gone(dialog)

    def test_options_opens_at_once_and_the_window_answers_while_the_server_is_stopped(self):
        for case, start, silent_types in self.CASES:
            with self.subTest(case=case):
                s, server, plays = start(self)
                main = s.wait_window(MAIN_WINDOW_PATTERN)
                s.wait_instrument_shown(main)
                s.wait_for(plays, "the host to play through the server")

                server().send_signal(signal.SIGSTOP)
                try:
                    # A refused tempo is answered by an alert, the keyboard window opens.
                    s.click(main, *TEMPO_FIELD)
                    s.wait_focus(main, timeout=ANSWERS_WITHIN)
                    s.key("ctrl+a", "BackSpace")
                    s.type_text("12a")
                    s.key("Return")
                    alert = s.wait_for(lambda: [w for w in s.find_windows(name=MAIN_WINDOW_PATTERN) if w != main],
                                       "the alert that refuses the tempo", timeout=ANSWERS_WITHIN)
                    s.wait_focus(alert[0])
                    s.key("Return")
                    s.wait_window_gone(alert[0])

                    s.click(main, *KEYBOARD_BUTTON)
                    keyboard = s.wait_host_window(lambda name, g: name == "" and g.size() == (420, 50),
                                                  "the on-screen keyboard window", timeout=ANSWERS_WITHIN)

                    dialog, took = self.open_options(s, main, silent_line=True)
                    print("%s stopped: the dialog opened %.2f s after the click" % (case, took))
                    self.assertLess(took, OPENS_WITHIN)
                    for type_name in silent_types:
                        self.assertRegex(s.host_stderr(), SILENT_LINE % type_name)
                    self.assertNotRegex(s.host_stderr(), SILENT_LINE % "ALSA")
                    self.close_dialog(s, dialog)

                    # Again, while the first scan still hangs: no new one waits.
                    dialog, took = self.open_options(s, main, silent_line=True)
                    self.assertLess(took, OPENS_WITHIN)
                    self.close_dialog(s, dialog)

                    # The keyboard window is still there and answers: its close button closes it.
                    s.run_tool(["xdotool", "windowfocus", str(keyboard)])
                    s.wait_focus(keyboard, timeout=ANSWERS_WITHIN)
                finally:
                    server().send_signal(signal.SIGCONT)

                # Continued, the server answers the next dialog's scans: no line of silent types.
                dialog, _ = self.open_options(s, main, silent_line=False)
                self.close_dialog(s, dialog)
                s.wait_for(plays, "the host to play through the continued server")
                self.assertEqual(s.quit(), 0)
                s.close()


if __name__ == "__main__":
    unittest.main()
