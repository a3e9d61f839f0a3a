# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's own PipeWire device on a PipeWire desktop: PipeWire runs headless with its own
runtime folder, a null sink for a sound card, and WirePlumber as its session manager on a private
D-Bus session bus. With no saved setup the host opens PipeWire's default output by itself and
plays; a saved PipeWire setup comes back; a restarted server is waited for without spinning and
plays again by itself; a change of the desktop's default sink moves the sound with it; a saved setup
with inputs captures them beside the output and hands them to the instrument, and one without
opens no capture at all. Under the
framework's ALSA type, through PipeWire's ALSA plug-in, a restarted server is noticed, waited for
and played through again all the same."""

import json
import math
import os
import re
import signal
import struct
import subprocess
import time
import unittest
import wave

from fenlow_e2e import (KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, PIPEWIRE_SINK_MONITOR,
                        PIPEWIRE_SINK_PLAYBACK, WINDOW_WITH_STANDIN_EDITOR, wav_levels)

PREPARED = r"prepare rate=48000 block=(\d+)"
NOTE_ON_48 = r"midi frame=\d+ status=0x90 data1=48 data2=[1-9]\d*"
NOTE_OFF_48 = r"midi frame=\d+ status=0x80 data1=48 data2=\d+"
HEARD = 0.05
SILENCE = 1e-4

# The notice of a lost device grows the window by its strip above the instrument.
WINDOW_WITH_NOTICE = (WINDOW_WITH_STANDIN_EDITOR[0], WINDOW_WITH_STANDIN_EDITOR[1] + 24)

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

# ALSA's default output is PipeWire's ALSA plug-in, as on a PipeWire desktop; the host names it
# by its description.
ALSA_THROUGH_PIPEWIRE = """pcm_type.pipewire { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" }
pcm.!default {
    type pipewire
    hint { show on description "Desktop sound" }
}
"""
ALSA_SETUP = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<PROPERTIES>\n'
              '  <VALUE name="audioSetup">\n'
              '    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Desktop sound"'
              ' audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>\n'
              '  </VALUE>\n'
              '</PROPERTIES>\n')

SECOND_SINK = "Second Output"
SECOND_SINK_PLAYBACK = tuple("%s:playback_%s" % (SECOND_SINK, c) for c in ("FL", "FR"))
SECOND_SINK_MONITOR = tuple("%s:monitor_%s" % (SECOND_SINK, c) for c in ("FL", "FR"))

# The host's share of a core while it waits for the server, measured over this long.
IDLE_WINDOW_S = 3.0
WAITING_CPU_LIMIT = 0.10
# Waiting for ALSA's output, the host looks for it twice a second through PipeWire's ALSA plug-in;
# under a sanitizer's runtime that waiting costs several times more (measured 11.5 % of a core under
# ThreadSanitizer, 3 % without one), still far below the whole core of a thread that spins.
ALSA_WAITING_CPU_LIMIT = 0.30 if os.environ.get("FENLOW_SANITIZE") else WAITING_CPU_LIMIT


def median_window_rms(path, window_s=0.05):
    """The median of the RMS levels of a 16-bit WAV file's successive windows (all channels)."""
    with wave.open(path, "rb") as w:
        frames = w.getnframes()
        window = int(window_s * w.getframerate()) * w.getnchannels()
        samples = struct.unpack("<%dh" % (frames * w.getnchannels()), w.readframes(frames))
    levels = sorted(math.sqrt(sum(float(v) * v for v in samples[i:i + window]) / window) / 32768.0
                    for i in range(0, len(samples) - window + 1, window))
    return levels[len(levels) // 2] if levels else 0.0


def cpu_seconds(pid):
    """User and system time of a process (all its threads), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class PipeWireDeviceTest(HostTestCase):
    def setUp(self):
        self.session_manager = None
        self.bus = None

    #--------------------------------------------------------------------------
    # The desktop: PipeWire (the session's), a private session bus and WirePlumber.
    def desktop_env(self, s):
        env = s.tool_env()
        env["XDG_CONFIG_HOME"] = s.pipewire_config_home
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def start_desktop(self, s):
        if s.pipewire is None or s.pipewire.poll() is not None:
            s.start_pipewire()
        if self.bus is None:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(self.stop_process, self.bus)
            self.bus_address = self.bus.stdout.readline().decode().strip()
        log = open(os.path.join(s.dir, "wireplumber.log"), "ab")
        self.session_manager = subprocess.Popen(["wireplumber"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                env=self.desktop_env(s), cwd=s.dir, start_new_session=True)
        log.close()
        self.addCleanup(self.stop_process, self.session_manager)
        s.wait_for(lambda: "default.audio.sink" in self.metadata(s), "WirePlumber to choose the default sink")

    def stop_desktop(self, s):
        self.stop_process(self.session_manager)
        s.stop_pipewire()

    @staticmethod
    def stop_process(process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if process.stdout is not None:
            process.stdout.close()

    def metadata(self, s):
        return s.run_tool(["pw-metadata", "-n", "default"], check=False)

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
        """The properties of every PipeWire playback stream (or, with "Stream/Input/Audio",
        capture stream) the host has made (not JACK clients)."""
        objects = json.loads(s.run_tool(["pw-dump"]) or "[]")
        props = [(o.get("info") or {}).get("props") or {} for o in objects if o.get("type") == "PipeWire:Interface:Node"]
        return [p for p in props if p.get("media.class") == media_class and p.get("node.name") == "FenlowHost"
                and p.get("client.api") != "jack"]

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

    def stop_desktop_with_a_key_down(self, s, after, suspended):
        """Stops the desktop's sound while a key plays, and waits for the instrument's suspend
        line matching `suspended`; the key comes up afterwards, also on failure."""
        s.key_down("a")
        try:
            s.wait_probe(NOTE_ON_48, after=after)
            self.stop_desktop(s)
            s.wait_probe(suspended, after=after)
        finally:
            s.key_up("a")

    def test_a_restarted_server_is_waited_for_idle_with_held_notes_released_and_plays_again_by_itself(self):
        s, main, keyboard, _ = self.start_playing()
        loaded = len(s.probe_lines())

        # A key is down when the server goes: the instrument is suspended mid-note.
        self.stop_desktop_with_a_key_down(s, after=loaded, suspended=r"suspend held=[1-9]\d*")
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_NOTICE, "the lost-device notice")

        share = self.waiting_cpu_share(s)
        self.assertLess(share, WAITING_CPU_LIMIT, "the host used %.0f %% of a core while it waited" % (100 * share))

        before_restart = len(s.probe_lines())
        self.start_desktop(s)
        back = time.monotonic()
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_for(lambda: self.feeds(s, PIPEWIRE_SINK_PLAYBACK), "the host's stream to feed the restarted sink")
        print("sound back %.2f s after the session manager chose the default sink" % (time.monotonic() - back))
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")

        self.assert_plays_afresh_after_the_restart(s, keyboard, before_restart, "after-restart")

    # Under a sanitizer each turn of the framework's ALSA thread through PipeWire's plug-in is slow
    # enough to come near real time; every turn's write fails all the same.
    def test_under_alsa_a_restarted_server_is_noticed_waited_for_idle_and_plays_again_by_itself(self):
        s, main, keyboard, _ = self.start_playing(settings=ALSA_SETUP, alsa_config=ALSA_THROUGH_PIPEWIRE)
        self.assertEqual(self.host_streams(s), [], "the host plays through ALSA here, not its own PipeWire stream")
        loaded = len(s.probe_lines())

        # The framework's thread may spin through many seconds of the instrument's audio before the
        # stall is noticed, so the held note may have died away by the suspend; that it does not
        # sound again after the restart is checked below.
        self.stop_desktop_with_a_key_down(s, after=loaded, suspended=r"suspend held=\d+")
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_NOTICE, "the lost-device notice")
        share = self.waiting_cpu_share(s)
        self.assertLess(share, ALSA_WAITING_CPU_LIMIT, "the host used %.0f %% of a core while it waited" % (100 * share))

        before_restart = len(s.probe_lines())
        self.start_desktop(s)
        s.wait_probe(PREPARED, after=before_restart)
        s.wait_for(lambda: self.feeds(s, PIPEWIRE_SINK_PLAYBACK), "the host's output to feed the restarted sink")
        s.wait_geometry(main, lambda g: g.size() == WINDOW_WITH_STANDIN_EDITOR, "the notice to go")

        self.assert_plays_afresh_after_the_restart(s, keyboard, before_restart, "alsa-after-restart")
        setup = s.audio_setup()
        self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")), ("ALSA", "Desktop sound"))

    def assert_plays_afresh_after_the_restart(self, s, keyboard, before_restart, name):
        """The note that was down at the loss does not come back, a new one is heard, and the host
        quits cleanly."""
        peak, _ = wav_levels(s.wait_capture(s.start_capture(name + "-silent.wav", ports=PIPEWIRE_SINK_MONITOR, seconds=1)))
        self.assertLess(peak, SILENCE, "the held note sounds again after the restart (peak %.5f)" % peak)

        s.run_tool(["xdotool", "windowfocus", str(keyboard)])
        s.wait_focus(keyboard)
        peak = self.play(s, name + "-played.wav", after=before_restart)
        self.assertGreater(peak, HEARD, "not heard after the server restarted (peak %.5f)" % peak)
        self.assertEqual(s.quit(), 0)

    def waiting_cpu_share(self, s):
        """The host's share of a core over a few seconds."""
        used = cpu_seconds(s.host_life_pid())
        started = time.monotonic()
        s.wait_for(lambda: time.monotonic() - started >= IDLE_WINDOW_S, "a moment of waiting", interval=0.2)
        return (cpu_seconds(s.host_life_pid()) - used) / (time.monotonic() - started)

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
