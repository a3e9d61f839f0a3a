# SPDX-License-Identifier: GPL-3.0-or-later
"""An instrument too heavy for the buffer, on every kind of device a desktop gives: each of its
blocks takes 1.3 times the time the block plays for, so that no device can play it without gaps.
The host says so in the window within 2 s, with the figures and the cure, and never closes the
device for it (the device is not lost, the buffer is too small). An instrument that takes half of
each block plays without a word."""

import contextlib
import re
import time
import unittest

from e2e_desktop import PipeWireDesktop
from e2e_probe import NOTICE_HEIGHT, prepared
from e2e_pulseaudio import PulseAudioDesktop
from fenlow_e2e import JACK_SETUP, HostTestCase, MAIN_WINDOW_PATTERN, WINDOW_WITH_STANDIN_EDITOR

PREPARED = prepared(48000)
OVERLOAD_LINE = (r"FenlowHost: The instrument needs (\d+\.\d) ms for each (\d+\.\d) ms block: "
                 r'choose a larger buffer in "Options"\.')

# How soon the window must say it, from the first block the instrument was prepared for; how long
# the device must then go on without being closed and opened again (the stall watch judges every
# 0.4 s; an ALSA device taken for lost was cycled four times in 12 s).
NOTICE_WITHIN_S = 2.0
WATCHED_FOR_S = 5.0

def setup(device_type, output, buffer_size):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
            '    <DEVICESETUP deviceType="%s" audioOutputDeviceName="%s" audioDeviceRate="48000.0"'
            ' audioDeviceBufferSize="%d"/>\n  </VALUE>\n</PROPERTIES>\n' % (device_type, output, buffer_size))


# ALSA's default output is PipeWire's ALSA plug-in, as on a PipeWire desktop.
ALSA_THROUGH_PIPEWIRE = """pcm_type.pipewire { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" }
pcm.!default {
    type pipewire
    hint { show on description "Desktop sound" }
}
"""

HEAVY = "FenlowStandInCost130.so"
LIGHT = "FenlowStandInCost50.so"


class HeavyInstrumentTest(HostTestCase):
    # (desktop, how the host reaches it, the period the device plays at)
    DESKTOPS = [
        ("JACK", 512),
        ("ALSA through PulseAudio", 256),
        ("ALSA through PipeWire", 256),
        ("PipeWire", 256),
    ]

    @contextlib.contextmanager
    def desktop(self, desktop):
        """A session on the desktop, stopped when the case is over so that the next starts alone."""
        s = self.open_session(jack=desktop == "JACK", pipewire=desktop.endswith("PipeWire"), rate=48000, period=512)
        try:
            with contextlib.ExitStack() as desktop_parts:
                if desktop == "JACK":
                    s.write_settings(JACK_SETUP)
                elif desktop == "ALSA through PulseAudio":
                    pulse = PulseAudioDesktop(s.rig)
                    s.use_alsa_config(pulse.alsa_config())
                    pulse.start()
                    desktop_parts.callback(pulse.stop)
                else:
                    pipewire = PipeWireDesktop(s, desktop_parts.callback)
                    pipewire.start()
                    desktop_parts.callback(pipewire.stop)
                    if desktop == "PipeWire":
                        s.write_settings(setup("PipeWire", "Default Output", 256))
                    else:
                        s.use_alsa_config(ALSA_THROUGH_PIPEWIRE)
                        s.write_settings(setup("ALSA", "Desktop sound", 256))
                yield s
        except BaseException:
            s.close(failed=True)
            raise
        s.close()

    def start_playing(self, s, instrument):
        """Starts the host with the instrument; returns the main window, when the instrument was
        prepared for the device, and the block size."""
        s.install_plugin(instrument)
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        _, line = s.wait_probe(PREPARED)
        return main, time.monotonic(), int(re.fullmatch(PREPARED, line).group(1))

    def test_an_instrument_too_heavy_for_the_buffer_is_told_as_such_and_its_device_kept(self):
        for desktop, period in self.DESKTOPS:
            with self.subTest(desktop=desktop), self.desktop(desktop) as s:
                main, prepared_at, block = self.start_playing(s, HEAVY)
                self.assertEqual(block, period)

                found = s.wait_for(lambda: re.search(OVERLOAD_LINE, s.host_stderr()), "the overload to be told")
                s.wait_geometry(main, lambda g: g.height >= WINDOW_WITH_STANDIN_EDITOR[1] + NOTICE_HEIGHT,
                                "the strip above the instrument")
                delay = time.monotonic() - prepared_at
                print("%s: the overload told %.2f s after the instrument was prepared" % (desktop, delay))
                self.assertLessEqual(delay, NOTICE_WITHIN_S)

                needed, lasts = (float(x) for x in found.groups())
                self.assertAlmostEqual(lasts, period * 1000.0 / 48000, delta=0.06)
                self.assertGreaterEqual(needed, 1.25 * lasts, "the instrument takes 1.3 times each block")

                # The device plays on: it is neither taken for lost nor opened again.
                watched = time.monotonic()
                s.wait_for(lambda: time.monotonic() - watched >= WATCHED_FOR_S, "the device to be watched a while",
                           interval=0.5)
                self.assertEqual(len([l for l in s.probe_lines() if re.fullmatch(PREPARED, l)]), 1,
                                 "the device was closed and opened again")
                self.assertNotIn("was lost", s.host_stderr())
                self.assertEqual(s.quit(), 0)

    def test_an_instrument_that_takes_half_of_each_block_plays_without_a_word(self):
        for desktop, _ in self.DESKTOPS:
            with self.subTest(desktop=desktop), self.desktop(desktop) as s:
                main, prepared_at, _ = self.start_playing(s, LIGHT)
                s.wait_for(lambda: time.monotonic() - prepared_at >= 2 * NOTICE_WITHIN_S,
                           "the instrument to play a while", interval=0.5)
                self.assertIsNone(re.search(OVERLOAD_LINE, s.host_stderr()))
                self.assertEqual(s.geometry(main).size(), WINDOW_WITH_STANDIN_EDITOR, "a strip shows")
                self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
