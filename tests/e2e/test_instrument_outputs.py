# SPDX-License-Identifier: GPL-3.0-or-later
"""Instruments shaped unlike the stand-in, heard through a JACK server as a user hears them: one
with a single output, one with 32, and one whose output is not all numbers. What the host hands
the server is recorded in the graph's own float samples."""

import math
import struct
import unittest

from e2e_probe import NOTE_OFF_48, NOTE_ON_48
from fenlow_e2e import KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN

NON_FINITE_LINE = ("FenlowHost: the instrument wrote samples that are not numbers (NaN or infinity); "
                   "they are played as silence.")


def float_wav_channels(path):
    """The channels of a 32-bit float WAV file (as jack_capture writes it by default), each a
    list of samples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssertionError("%s is not a WAV file" % path)
    position, channels, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels = struct.unpack_from("<HH", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xfffe:
                tag = struct.unpack_from("<H", body, 24)[0]
            if tag != 3 or bits != 32:
                raise AssertionError("%s holds format %d, %d bits, not 32-bit float" % (path, tag, bits))
        elif chunk == b"data":
            samples = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
        position += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise AssertionError("%s has no format or no data" % path)
    return [list(samples[c::channels]) for c in range(channels)]


def is_keyboard_window(name, g):
    """The on-screen keyboard: 420 x 50 content in an untitled window."""
    return name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 110


class InstrumentOutputTest(HostTestCase):
    def play_held_note(self, plugin):
        """Starts the host with `plugin` as the instrument, holds note 48 on the on-screen keyboard
        for two seconds while both playback ports are recorded, quits; returns the session and the
        recording's channels."""
        s = self.open_session(jack=True, rate=48000, period=512)
        s.install_plugin(plugin)
        s.start_host()
        win = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(win)
        s.wait_probe("prepare rate=48000 block=512")

        s.click(win, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(is_keyboard_window, "the on-screen keyboard window")
        s.wait_focus(keyboard)
        s.click(keyboard, 1, 1)
        recording = s.record_held_key("a", "note.wav", 2, NOTE_ON_48, NOTE_OFF_48,
                                      after=len(s.probe_lines()), bits=None)
        self.assertEqual(s.quit(), 0)
        self.assertEqual(s.stderr_defects(), [])
        return s, float_wav_channels(recording)

    def test_an_instrument_with_one_output_or_with_32_is_heard_on_both_outputs_alike(self):
        for plugin in ("FenlowStandInOutputs1.so", "FenlowStandInOutputs32.so"):
            with self.subTest(plugin=plugin):
                _, (left, right) = self.play_held_note(plugin)
                left_peak, right_peak = max(map(abs, left)), max(map(abs, right))
                self.assertGreater(left_peak, 0.05, "the note was not heard on the left")
                self.assertGreater(right_peak, 0.05, "the note was not heard on the right")
                # The stand-in writes the same tone to its first two outputs; a mono one's single
                # output is placed on both.
                self.assertEqual(left, right)

    def test_nan_and_infinity_never_reach_the_server_finite_samples_do_and_the_user_is_told_once(self):
        s, (left, right) = self.play_held_note("FenlowStandInNonFinite.so")
        non_finite = sum(1 for x in left + right if not math.isfinite(x))
        self.assertEqual(non_finite, 0, "%d non-finite samples reached the JACK graph" % non_finite)
        # The finite extremes the instrument writes beside them (the largest float) pass as they are.
        self.assertIn(struct.unpack("<f", struct.pack("<f", 3.4028234663852886e38))[0], left)
        self.assertGreater(max(map(abs, right)), 0.05, "the note was not heard")
        told = [line for line in s.host_stderr().splitlines() if "not numbers" in line]
        self.assertEqual(told, [NON_FINITE_LINE])


if __name__ == "__main__":
    unittest.main()
