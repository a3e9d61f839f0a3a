# SPDX-License-Identifier: GPL-3.0-or-later
"""The host on a PipeWire desktop: PipeWire runs headless with its own runtime folder and a null
sink for a sound card, and the host loads PipeWire's libjack in place of JACK's. With no saved
setup the host chooses JACK by itself, plays through changes of PipeWire's quantum (a larger
period is split for the instrument, never handed to it whole), waits for PipeWire when it
restarts and plays again by itself, and quits with 0."""

import re
import unittest

from fenlow_e2e import (KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_NAME, MAIN_WINDOW_PATTERN, PIPEWIRE_SINK, PIPEWIRE_SINK_MONITOR,
                        PIPEWIRE_SINK_PLAYBACK, WINDOW_WITH_STANDIN_EDITOR, wav_levels)
from framework_assertions import assertion_line

PREPARED = r"prepare rate=48000 block=(\d+)"
NOTE_ON_48 = r"midi frame=\d+ status=0x90 data1=48 data2=[1-9]\d*"
NOTE_OFF_48 = r"midi frame=\d+ status=0x80 data1=48 data2=\d+"
SILENCE = 1e-4
HEARD = 0.05

# The notice of a lost device grows the window by its strip above the instrument.
WINDOW_WITH_NOTICE = (WINDOW_WITH_STANDIN_EDITOR[0], WINDOW_WITH_STANDIN_EDITOR[1] + 24)

# The framework asserts that a server which shuts down reports no error; PipeWire's libjack
# reports one when PipeWire stops. That assertion (and only it) is allowed when PipeWire stops.
# Found by its file and condition, wherever the framework has it.
SERVER_SHUTDOWN_ASSERTION = assertion_line("juce_linux_JackAudio.cpp", "code == 0")


class PipeWireTest(HostTestCase):
    def start_playing(self, allow_server_shutdown=False):
        """PipeWire and the host with the stand-in, started with no saved setup; the keyboard
        window open and focused. Returns (session, main window, keyboard window, prepared block)."""
        s = self.open_session(jack=False, pipewire=True)
        if allow_server_shutdown:
            every_defect = s.stderr_defects
            s.stderr_defects = lambda: [line for line in every_defect() if line != SERVER_SHUTDOWN_ASSERTION]
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        _, line = s.wait_probe(PREPARED)
        s.wait_for(lambda: self.host_feeds_sink(s), "the host's outputs to feed the null sink")

        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 60,
                                      "the on-screen keyboard window")
        s.wait_focus(keyboard)
        return s, main, keyboard, int(re.fullmatch(PREPARED, line).group(1))

    def host_feeds_sink(self, s):
        ports = s.jack_ports(connections=True)
        return all(ports.get(p) for p in PIPEWIRE_SINK_PLAYBACK)

    def play(self, s, name, after):
        """Holds a key while recording the sink's monitor; returns the peak level heard."""
        played = s.record_held_key("a", name, 2, NOTE_ON_48, NOTE_OFF_48, after=after, ports=PIPEWIRE_SINK_MONITOR)
        return wav_levels(played)[0]

    def assert_silent(self, s, name):
        # The recording starts as the instrument takes the note-off; its 50 ms release is still on
        # its way through the graph then (several quanta of up to 2048 frames), so the first
        # 300 ms are not judged. A note that hangs sounds on through the whole second.
        recording = s.wait_capture(s.start_capture(name, ports=PIPEWIRE_SINK_MONITOR, seconds=1))
        peak, rms = wav_levels(recording, skip_seconds=0.3)
        self.assertLess(peak, SILENCE, "%s: the instrument still sounds (peak %.5f, rms %.5f)" % (name, peak, rms))

    def test_the_host_chooses_pipewires_jack_by_itself_and_plays_through_quantum_changes(self):
        s, main, keyboard, prepared = self.start_playing()

        # Quanta below, at and above the block the instrument was prepared for.
        for quantum in (prepared, 2 * prepared, prepared // 4):
            with self.subTest(quantum=quantum):
                s.set_pipewire_setting("clock.force-quantum", quantum)
                s.wait_for(lambda: s.jack_buffer_size() == quantum, "PipeWire's quantum to become %d" % quantum)
                before = len(s.probe_lines())
                peak = self.play(s, "quantum-%d.wav" % quantum, after=before)
                self.assertGreater(peak, HEARD, "not heard at quantum %d (peak %.5f)" % (quantum, peak))
                self.assert_silent(s, "quantum-%d-after.wav" % quantum)

        lines = s.probe_lines()
        self.assertEqual([l for l in lines if l.startswith("oversize")], [],
                         "blocks larger than prepared reached the instrument")
        self.assertEqual([l for l in lines if re.fullmatch(PREPARED, l)], ["prepare rate=48000 block=%d" % prepared],
                         "the instrument was prepared again")

        self.assertEqual([name for _, name, _ in s.host_windows() if name not in ("", MAIN_WINDOW_NAME)], [])
        self.assertEqual(s.quit(), 0)

    def test_a_restarted_pipewire_is_waited_for_with_a_notice_and_plays_again_by_itself(self):
        s, main, keyboard, _ = self.start_playing(allow_server_shutdown=True)
        loaded = len(s.probe_lines())

        s.stop_pipewire()
        s.wait_probe(r"suspend held=0", after=loaded)
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_NOTICE, "the lost-device notice")

        before_restart = len(s.probe_lines())
        s.start_pipewire()
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_for(lambda: self.host_feeds_sink(s), "the host's outputs to feed the restarted sink")
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")
        self.assert_silent(s, "after-restart.wav")

        s.run_tool(["xdotool", "windowfocus", str(keyboard)])
        s.wait_focus(keyboard)
        peak = self.play(s, "after-restart-played.wav", after=before_restart)
        self.assertGreater(peak, HEARD, "not heard after PipeWire restarted (peak %.5f)" % peak)

        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
