# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's own PipeWire device on a PipeWire desktop: PipeWire runs headless with its own
runtime folder, a null sink for a sound card, and WirePlumber as its session manager on a private
D-Bus session bus. With no saved setup the host opens PipeWire's default output by itself and
plays; a saved PipeWire setup comes back; a change of the desktop's default sink moves the sound with it; a saved setup
with inputs captures them beside the output and hands them to the instrument, and one without
opens no capture at all. A restarted server, under the host's PipeWire type and under the
framework's ALSA type through PipeWire's ALSA plug-in, is test_server_restart."""

import math
import os
import re
import struct
import subprocess
import unittest
import wave

from e2e_desktop import PipeWireDesktop, host_streams, stop_process
from e2e_probe import HEARD, NOTE_OFF_48, NOTE_ON_48, prepared
from fenlow_e2e import (KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, PIPEWIRE_SINK_MONITOR,
                        PIPEWIRE_SINK_PLAYBACK, wav_levels)

PREPARED = prepared(48000)

PIPEWIRE_SETUP = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<PROPERTIES>\n'
                  '  <VALUE name="audioSetup">\n'
                  '    <DEVICESETUP deviceType="PipeWire" audioOutputDeviceName="Default Output"'
                  ' audioDeviceRate="48000.0" audioDeviceBufferSize="128"/>\n'
                  '  </VALUE>\n'
                  '</PROPERTIES>\n')

# The host's inputs listen to a second null sink's monitor, which a player feeds with a tone; at
# a large buffer, so that a busy machine's dropouts do not hide it.
INPUT_SINK = "Test Input"
INPUT_NAME = "Monitor of " + INPUT_SINK
INPUT_SETUP = ('<?xml version="1.0" encoding="UTF-8"?>\n'
               '<PROPERTIES>\n'
               '  <VALUE name="audioSetup">\n'
               '    <DEVICESETUP deviceType="PipeWire" audioOutputDeviceName="Default Output"'
               ' audioInputDeviceName="%s" audioDeviceRate="48000.0" audioDeviceBufferSize="1024"'
               ' audioDeviceInChans="11"/>\n'
               '  </VALUE>\n'
               '</PROPERTIES>\n' % INPUT_NAME)
TONE_PEAK = 0.5

SECOND_SINK = "Second Output"
SECOND_SINK_PLAYBACK = tuple("%s:playback_%s" % (SECOND_SINK, c) for c in ("FL", "FR"))
SECOND_SINK_MONITOR = tuple("%s:monitor_%s" % (SECOND_SINK, c) for c in ("FL", "FR"))

def median_window_rms(path, window_s=0.05):
    """The median of the RMS levels of a 16-bit WAV file's successive windows (all channels)."""
    with wave.open(path, "rb") as w:
        frames = w.getnframes()
        window = int(window_s * w.getframerate()) * w.getnchannels()
        samples = struct.unpack("<%dh" % (frames * w.getnchannels()), w.readframes(frames))
    levels = sorted(math.sqrt(sum(float(v) * v for v in samples[i:i + window]) / window) / 32768.0
                    for i in range(0, len(samples) - window + 1, window))
    return levels[len(levels) // 2] if levels else 0.0


class PipeWireDeviceTest(HostTestCase):
    def setUp(self):
        self.desktop = None

    #--------------------------------------------------------------------------
    # The desktop: PipeWire (the session's), a private session bus and WirePlumber.
    def desktop_env(self, s):
        return self.desktop.env()

    def start_desktop(self, s):
        if self.desktop is None:
            self.desktop = PipeWireDesktop(s, self.addCleanup)
        self.desktop.start()

    def stop_desktop(self, s):
        self.desktop.stop()

    stop_process = staticmethod(stop_process)

    def metadata(self, s):
        return self.desktop.metadata()

    #--------------------------------------------------------------------------
    def start_playing(self, settings=None, alsa_config=None):
        """The desktop and the host with the stand-in; the keyboard window open and focused.
        Returns (session, main window, keyboard window, prepared block)."""
        s = self.open_session(jack=False, pipewire=True)
        if alsa_config is not None:
            s.use_alsa_config(alsa_config)
        self.start_desktop(s)
        s.install_plugin("FenlowStandIn.so")
        if settings is not None:
            s.write_settings(settings)
        main, keyboard, prepared = self.start_host(s)
        return s, main, keyboard, prepared

    def start_host(self, s, after=0):
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        _, line = s.wait_probe(PREPARED, after=after)
        s.wait_for(lambda: self.feeds(s, PIPEWIRE_SINK_PLAYBACK), "the host's stream to feed the null sink")
        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 60,
                                      "the on-screen keyboard window")
        s.wait_focus(keyboard)
        return main, keyboard, int(re.fullmatch(PREPARED, line).group(1))

    @staticmethod
    def host_streams(s, media_class="Stream/Output/Audio"):
        return host_streams(s, media_class)

    @staticmethod
    def feeds(s, playback_ports):
        ports = s.jack_ports(connections=True)
        return all(ports.get(p) for p in playback_ports)

    def play(self, s, name, after, monitor=PIPEWIRE_SINK_MONITOR):
        played = s.record_held_key("a", name, 2, NOTE_ON_48, NOTE_OFF_48, after=after, ports=monitor)
        return wav_levels(played)[0]

    #--------------------------------------------------------------------------
    def test_with_no_saved_setup_the_host_opens_pipewires_default_output_first_and_again_at_the_next_start(self):
        s, main, keyboard, prepared = self.start_playing()
        self.assertEqual(prepared, 256, "the default latency is 256 frames")
        self.assertEqual([p.get("node.latency") for p in self.host_streams(s)], ["256/48000"],
                         "the host plays through one PipeWire stream of its own")
        self.assertEqual(self.host_streams(s, "Stream/Input/Audio"), [], "no input was chosen, yet one is captured")
        self.assertGreater(self.play(s, "first.wav", after=0), HEARD, "not heard through PipeWire")
        self.assertEqual(s.quit(), 0)
        self.assertIsNone(s.audio_setup(), "the framework's default choice was stored as a setup")

        before = len(s.probe_lines())
        _, _, prepared = self.start_host(s, after=before)
        self.assertEqual(prepared, 256)
        self.assertGreater(self.play(s, "second.wav", after=before), HEARD, "not heard at the second start")
        self.assertEqual(s.quit(), 0)

    def test_a_saved_pipewire_setup_comes_back_at_its_latency(self):
        s, main, keyboard, prepared = self.start_playing(settings=PIPEWIRE_SETUP)
        self.assertEqual(prepared, 128)
        self.assertEqual([p.get("node.latency") for p in self.host_streams(s)], ["128/48000"])
        self.assertGreater(self.play(s, "saved.wav", after=0), HEARD, "not heard at 128 frames")
        self.assertEqual(s.quit(), 0)
        setup = s.audio_setup()
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName"), setup.get("audioDeviceBufferSize")),
                         ("PipeWire", "Default Output", "128"))

    def test_a_saved_setup_with_inputs_hands_them_to_the_instrument_and_is_stored_again(self):
        s = self.open_session(jack=False, pipewire=True)
        self.start_desktop(s)
        self.make_sink(s, "test-input", INPUT_SINK)
        s.wait_for(lambda: "%s:monitor_FL" % INPUT_SINK in s.jack_ports(), "the input sink's monitor")
        # The new sink must not become the default output, which the input listens to.
        s.run_tool(["pw-metadata", "-n", "default", "0", "default.configured.audio.sink", '{ "name": "test-output" }',
                    "Spa:String:JSON"])
        s.wait_for(lambda: re.search(r"'default.audio.sink' value:'\{\"name\":\"test-output\"\}'", self.metadata(s)),
                   "the default sink to stay the first one")
        self.play_tone(s, "test-input")
        s.install_plugin("FenlowStandInThrough.so")
        s.write_settings(INPUT_SETUP)
        main, keyboard, prepared = self.start_host(s)
        self.assertEqual(prepared, 1024)

        captures = self.host_streams(s, "Stream/Input/Audio")
        self.assertEqual([p.get("node.latency") for p in captures], ["1024/48000"],
                         "the inputs are captured by one stream at the output's latency")
        self.assertEqual([p.get("target.object") for p in captures], ["test-input"])

        # The instrument adds its inputs to its outputs: the tone comes out of the host at its own
        # level. The median over short windows, as a busy machine's stray dropout is not the point.
        through = s.wait_capture(s.start_capture("through.wav", ports=PIPEWIRE_SINK_MONITOR, seconds=2))
        peak, _ = wav_levels(through)
        self.assertAlmostEqual(peak, TONE_PEAK, delta=0.02, msg="the input's tone is not heard through the host")
        self.assertAlmostEqual(median_window_rms(through), TONE_PEAK / math.sqrt(2), delta=0.02)

        self.assertEqual(s.quit(), 0)
        setup = s.audio_setup()
        self.assertEqual((setup.get("audioInputDeviceName"), setup.get("audioDeviceInChans")), (INPUT_NAME, "11"))

    def play_tone(self, s, target):
        """Plays a 480 Hz tone at TONE_PEAK into the sink `target` for five minutes, or until the
        test ends."""
        path = os.path.join(s.dir, "tone.wav")
        amplitude = int(TONE_PEAK * 32767)
        period = b"".join(struct.pack("<h", round(amplitude * math.sin(2 * math.pi * i / 100))) * 2 for i in range(100))
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(period * (48000 * 300 // 100))
        player = subprocess.Popen(["pw-play", "--target", target, path], env=self.desktop_env(s),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(self.stop_process, player)

    def test_the_sound_follows_the_desktops_default_sink(self):
        s, main, keyboard, _ = self.start_playing()
        self.make_second_sink(s)
        s.wait_for(lambda: set(SECOND_SINK_MONITOR) <= set(s.jack_ports()), "the second sink's ports")

        # As the desktop's sound settings do.
        s.run_tool(["pw-metadata", "-n", "default", "0", "default.configured.audio.sink", '{ "name": "second-output" }',
                    "Spa:String:JSON"])
        s.wait_for(lambda: self.feeds(s, SECOND_SINK_PLAYBACK) and not self.feeds(s, PIPEWIRE_SINK_PLAYBACK),
                   "the host's stream to move to the new default sink (metadata: %s)" % self.metadata(s))

        s.run_tool(["xdotool", "windowfocus", str(keyboard)])
        s.wait_focus(keyboard)
        peak = self.play(s, "second-sink.wav", after=0, monitor=SECOND_SINK_MONITOR)
        self.assertGreater(peak, HEARD, "not heard at the new default sink (peak %.5f)" % peak)
        self.assertEqual(s.quit(), 0)

    def make_second_sink(self, s):
        self.make_sink(s, "second-output", SECOND_SINK)

    def make_sink(self, s, name, description):
        subprocess.run(["pw-cli", "create-node", "adapter",
                        "{ factory.name=support.null-audio-sink node.name=%s node.description=\"%s\" "
                        "media.class=Audio/Sink audio.position=[ FL FR ] object.linger=true "
                        "adapter.auto-port-config={ mode=dsp monitor=true control=false position=preserve } }"
                        % (name, description)], env=self.desktop_env(s), check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=30)


if __name__ == "__main__":
    unittest.main()
