# SPDX-License-Identifier: GPL-3.0-or-later
"""The host on a PulseAudio desktop: PulseAudio runs with Debian's configuration, a null sink for
a sound card and a runtime folder of its own, and ALSA's default is its pulse PCM. With no saved
setup the host plays through ALSA's default at 48 kHz without asking, and again at the next start.
When the server restarts with a key down, the host shows the lost-device strip, lets go of the
note, waits without using more of the processor than when it plays silence, and plays again by
itself once the server is back."""

import os
import re
import time
import unittest

from e2e_pulseaudio import PulseAudioDesktop
from fenlow_e2e import (KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, WATCHED_DIALOGS,
                        WINDOW_WITH_STANDIN_EDITOR, wav_levels)

PREPARED = r"prepare rate=(\d+) block=(\d+)"
NOTE_ON_48 = r"midi frame=\d+ status=0x90 data1=48 data2=[1-9]\d*"
NOTE_OFF_48 = r"midi frame=\d+ status=0x80 data1=48 data2=\d+"
HELD_NOTE_RELEASED = r"suspend held=[1-9]\d*"
HEARD = 0.05
SILENCE = 1e-4

# The notice of a lost device grows the window by its strip above the instrument.
WINDOW_WITH_NOTICE = (WINDOW_WITH_STANDIN_EDITOR[0], WINDOW_WITH_STANDIN_EDITOR[1] + 24)
KEYBOARD_SIZE = (420, 50)

# The host's share of a core, measured over this long; while it waits for the server it may use
# at most this many times what it uses while it plays silence.
CPU_WINDOW_S = 3.0
WAITING_CPU_FACTOR = 1.5


def cpu_seconds(pid):
    """User and system time of a process (all its threads), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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

    def cpu_share(self, s):
        """The host's share of a core over a few seconds."""
        used = cpu_seconds(s.host_life_pid())
        started = time.monotonic()
        s.wait_for(lambda: time.monotonic() - started >= CPU_WINDOW_S, "a few seconds of the host's time",
                   interval=0.2)
        return (cpu_seconds(s.host_life_pid()) - used) / (time.monotonic() - started)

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

    def test_a_restarted_server_is_waited_for_idle_with_the_held_note_released_and_plays_again_by_itself(self):
        s, desktop = self.start_desktop()
        main, keyboard, _ = self.start_host(s)
        idle = self.cpu_share(s)
        loaded = len(s.probe_lines())

        s.key_down("a")
        try:
            s.wait_probe(NOTE_ON_48, after=loaded)
            desktop.stop()
            stopped = time.monotonic()
            s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_NOTICE, "the lost-device notice")
            print("lost-device notice %.2f s after the server had gone" % (time.monotonic() - stopped))
            s.wait_probe(HELD_NOTE_RELEASED, after=loaded)
        finally:
            s.key_up("a")

        waiting = self.cpu_share(s)
        print("host's share of a core: %.1f %% playing silence, %.1f %% waiting" % (100 * idle, 100 * waiting))
        self.assertLessEqual(waiting, WAITING_CPU_FACTOR * idle,
                             "the host used %.1f %% of a core while it waited, %.1f %% while it played silence"
                             % (100 * waiting, 100 * idle))

        before_restart = len(s.probe_lines())
        desktop.start()
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")

        # The note that was down at the loss does not sound again; a new one does.
        silent = desktop.finish_recording(desktop.start_recording("after-restart-silent.wav"), 1.0)
        peak = wav_levels(silent)[0]
        self.assertLess(peak, SILENCE, "the held note sounds again after the restart (peak %.5f)" % peak)
        s.run_tool(["xdotool", "windowfocus", str(keyboard)])
        s.wait_focus(keyboard)
        peak = self.play(s, desktop, "after-restart.wav", after=before_restart)
        self.assertGreater(peak, HEARD, "not heard after the server restarted (peak %.5f)" % peak)
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
