# SPDX-License-Identifier: GPL-3.0-or-later
"""The host on a PulseAudio desktop: PulseAudio runs with Debian's configuration, a null sink for
a sound card and a runtime folder of its own, and ALSA's default is its pulse PCM. With no saved
setup the host plays through ALSA's default at 48 kHz without asking, and again at the next start.
The server restarting with a key down is test_server_restart."""

import re
import unittest

from e2e_pulseaudio import PulseAudioDesktop
from e2e_probe import HEARD, NOTE_OFF_48, NOTE_ON_48, prepared
from fenlow_e2e import KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, WATCHED_DIALOGS, wav_levels

PREPARED = prepared()
KEYBOARD_SIZE = (420, 50)


class PulseAudioDesktopTest(HostTestCase):
    def start_desktop(self, keep_sink_running=True):
        s = self.open_session(jack=False)
        desktop = PulseAudioDesktop(s.rig, keep_sink_running=keep_sink_running)
        s.use_alsa_config(desktop.alsa_config())
        desktop.start()
        self.addCleanup(desktop.stop)
        s.install_plugin("FenlowStandIn.so")
        return s, desktop

    def start_host(self, s, after=0):
        """Starts the host and waits until it plays with the keyboard window focused; returns
        (main window, keyboard window, (rate, block))."""
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        _, line = s.wait_probe(PREPARED, after=after)
        for title in WATCHED_DIALOGS:
            self.assertEqual(s.find_windows(name="^%s$" % title), [], "the host asked for a device")
        keyboard = self.open_keyboard(s, main)
        rate, block = re.fullmatch(PREPARED, line).groups()
        return main, keyboard, (int(rate), int(block))

    def open_keyboard(self, s, main):
        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: name == "" and g.size() == KEYBOARD_SIZE, "the keyboard window")
        s.wait_focus(keyboard)
        return keyboard

    def play(self, s, desktop, name, after):
        """Holds a key for a second of sound at the sink; returns the peak level recorded there."""
        recording = desktop.start_recording(name)
        s.key_down("a")
        try:
            s.wait_probe(NOTE_ON_48, after=after)
            desktop.finish_recording(recording, 1.0)
        finally:
            s.key_up("a")
        s.wait_probe(NOTE_OFF_48, after=after)
        return wav_levels(recording[1])[0]

    #--------------------------------------------------------------------------
    def test_with_no_saved_setup_the_host_plays_through_pulseaudio_at_48_khz_at_every_start(self):
        s, desktop = self.start_desktop()
        for start in ("first start", "next start"):
            with self.subTest(start=start):
                before = len(s.probe_lines())
                _, _, (rate, block) = self.start_host(s, after=before)
                self.assertEqual((rate, block), (48000, 256))
                rates = s.wait_for(lambda: [i.get("rate") for i in desktop.sink_inputs()
                                            if i.get("pid") == s.host_life_pid()], "the host's stream in the server")
                self.assertEqual(rates, [48000], "the host plays one stream at 48 kHz into the server")
                peak = self.play(s, desktop, "%s.wav" % start.replace(" ", "-"), after=before)
                self.assertGreater(peak, HEARD, "not heard through PulseAudio (peak %.5f)" % peak)
                self.assertEqual(s.quit(), 0)
                self.assertIsNone(s.audio_setup(), "the framework's default choice was stored as a setup")


if __name__ == "__main__":
    unittest.main()
