# SPDX-License-Identifier: GPL-3.0-or-later
"""ALSA's default output, as a desktop without a JACK server has it: with no saved setup the host
plays through it, and does again at the next start. alsa-lib's own plug-ins stand in for the sound
card: "default" converts to 16-bit stereo at 48 kHz and pipes what it is given to a sink that takes
it at a card's pace and keeps it in a file."""

import array
import os
import sys
import unittest

from e2e_probe import NOTE_OFF_48, NOTE_ON_48_FULL as NOTE_ON_48
from fenlow_e2e import KEYBOARD_BUTTON, PACED_SINK, HostTestCase, MAIN_WINDOW_PATTERN, WATCHED_DIALOGS

KEYBOARD_SIZE = (420, 50)
BYTES_PER_SECOND = 48000 * 2 * 2

# The sink runs in the background so that its exit signals nobody in the host: a signal that
# interrupts the file plug-in's write to the pipe makes alsa-lib abort.
ALSA_DEFAULT_TO_FILE = """
pcm.!default {
    type plug
    slave {
        pcm {
            type file
            slave.pcm { type null }
            format "raw"
            file "|exec 3<&0; python3 %(sink)s %(played)s %(rate)d 0<&3 3<&- &"
        }
        format S16_LE
        rate 48000
        channels 2
    }
    hint { show on  description "Default output (a file at a sound card's pace)" }
}
"""


def peak(raw):
    """Peak of 16-bit little-endian samples, as a fraction of full scale."""
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return max((abs(x) for x in samples), default=0) / 32768.0


class AlsaDefaultOutputTest(HostTestCase):
    def test_with_no_setup_and_no_jack_server_the_instrument_sounds_through_alsas_default_at_every_start(self):
        s = self.open_session(jack=False)
        played = os.path.join(s.dir, "played.raw")
        s.use_alsa_config(ALSA_DEFAULT_TO_FILE % {"sink": PACED_SINK, "played": played, "rate": BYTES_PER_SECOND})
        s.install_plugin("FenlowStandIn.so")

        for start in ("first start", "next start"):
            with self.subTest(start=start):
                probe_start = len(s.probe_lines())
                s.start_host()
                main = s.wait_window(MAIN_WINDOW_PATTERN)
                s.wait_probe("editor open width=800 height=450", after=probe_start)
                for title in WATCHED_DIALOGS:
                    self.assertEqual(s.find_windows(name="^%s$" % title), [], "the host asked for a device")

                s.click(main, *KEYBOARD_BUTTON)
                keyboard = s.wait_host_window(lambda name, g: name == "" and g.size() == KEYBOARD_SIZE,
                                              "the keyboard window")
                s.wait_focus(keyboard)

                def size():
                    return os.path.getsize(played) if os.path.exists(played) else 0

                s.key_down("a")
                try:
                    on, _ = s.wait_probe(NOTE_ON_48, after=probe_start)
                    from_note_on = size()

                    # Half a second of what reached the card after the note began must be sound.
                    s.wait_for(lambda: size() >= from_note_on + BYTES_PER_SECOND // 2,
                               "half a second more in %s than its %d bytes at the note-on" % (played, from_note_on))
                    with open(played, "rb") as f:
                        f.seek(from_note_on)
                        level = peak(f.read(BYTES_PER_SECOND // 2))
                finally:
                    s.key_up("a")
                s.wait_probe(NOTE_OFF_48, after=on)
                self.assertGreater(level, 0.01, "silence reached ALSA's default while note 48 was held")

                self.assertEqual(s.quit(), 0)
                setup = s.audio_setup()
                if setup is not None:
                    self.assertEqual(setup.get("deviceType"), "ALSA", s.settings_text())

    def test_the_alsa_thread_plays_real_time_below_a_jack_server(self):
        # The harness runs as root, which may use SCHED_FIFO; tests/priority covers other users.
        s = self.open_session(jack=False)
        played = os.path.join(s.dir, "played.raw")
        s.use_alsa_config(ALSA_DEFAULT_TO_FILE % {"sink": PACED_SINK, "played": played, "rate": BYTES_PER_SECOND})
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        s.wait_window(MAIN_WINDOW_PATTERN)

        def alsa_thread():
            listing = s.run_tool(["ps", "-L", "-o", "cls=,rtprio=,comm=", "-p", str(s.host_life_pid())], check=False)
            rows = [line.split(None, 2) for line in listing.splitlines()]
            return next((row for row in rows if len(row) == 3 and row[2] == "JUCE ALSA" and row[0] != "TS"), None)

        cls, rtprio, _ = s.wait_for(alsa_thread, "the host's ALSA thread to be real-time")
        self.assertEqual((cls, rtprio), ("FF", "60"))
        self.assertNotIn("normal priority", s.host_stderr())
        self.assertEqual(s.quit(), 0)



if __name__ == "__main__":
    unittest.main()
