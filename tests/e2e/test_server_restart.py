# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound server restarts under the playing host with a note held: the strip shows, the held
note is released, the host waits (without spinning where that is measured), prepares the
instrument afresh by itself once the server is back, the released note does not sound again, a
new one is heard, and the host quits with 0. One table over (server, device type):

- a JACK server (dummy backend), the framework's JACK device;
- PipeWire (headless, a null sink), the framework's JACK device on PipeWire's libjack;
- a PipeWire desktop (WirePlumber as session manager), the host's own PipeWire device, and the
  framework's ALSA device through PipeWire's ALSA plug-in;
- a PulseAudio desktop, the framework's ALSA device through the pulse PCM.

The same case on a real card's driver inside an emulated machine is tests/vm/test_vm_card.py."""

import os
import re
import time
import unittest

from e2e_desktop import PipeWireDesktop, host_streams
from e2e_probe import (HEARD, NOTE_OFF_48, NOTE_ON_48, SILENCE, SUSPENDED_WITH_NOTES, prepared, strip_lines,
                       suspended)
from e2e_pulseaudio import PulseAudioDesktop
from fenlow_e2e import (JACK_SETUP, KEYBOARD_BUTTON, OPTIONS_BUTTON, PIPEWIRE_SINK_MONITOR, PIPEWIRE_SINK_PLAYBACK,
                        WATCHED_DIALOGS, HostTestCase, MAIN_WINDOW_NAME,
                        MAIN_WINDOW_PATTERN, wav_levels)
from framework_assertions import assertion_line

# The framework asserts that a JACK server which shuts down reports no error, but a server that
# is stopped (JACK's, or PipeWire's libjack when PipeWire stops) always reports one; that
# assertion (and only it) is allowed here.
SERVER_SHUTDOWN_ASSERTION = assertion_line("juce_linux_JackAudio.cpp", "code == 0")

DIALOG_SIZE = (389 + 2, 438 + 28)
KEYBOARD_SIZES = lambda g: 420 <= g.width <= 430 and 50 <= g.height <= 60

# The host's share of a core while it waits, measured over this long.
CPU_WINDOW_S = 3.0
WAITING_CPU_LIMIT = 0.10
# Waiting for ALSA's output, the host looks for it twice a second through PipeWire's ALSA plug-in;
# under a sanitizer's runtime that waiting costs several times more (measured 11.5 % of a core under
# ThreadSanitizer, 3 % without one), still far below the whole core of a thread that spins.
ALSA_WAITING_CPU_LIMIT = 0.30 if os.environ.get("FENLOW_SANITIZE") else WAITING_CPU_LIMIT
# On PulseAudio, waiting may cost at most this many times what playing silence costs.
WAITING_CPU_FACTOR = 1.5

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


# At most this many dropouts told at quit where the framework's ALSA thread spun while the server
# was gone: its turns are an under-run each, thousands a restart, and none of them is music.
SPIN_DROPOUTS_BOUND = 200

# The memory case: reconnects after the first (bench/measure-restart-memory.py makes 30), and the
# most resident memory may grow per reconnect (freed memory kept by the C library grew it by 5 MiB).
MEMORY_RESTARTS = 3
MEMORY_GROWTH_PER_RESTART_MIB = 0.5


# What the host says of a device it leaves behind rather than close.
LEFT_BEHIND = "it is left behind, not closed"


def resident_mib(pid):
    """A process's resident memory (VmRSS), in MiB."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024.0


def cpu_seconds(pid):
    """User and system time of a process (all its threads), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


#==============================================================================
# The servers: each opens the session, starts and stops the server, says whether the host feeds
# its output and records that output.
class JackServer:
    def __init__(self, test):
        self.test = test

    def open(self):
        """The session, with the server running where the session starts it."""
        self.s = self.test.open_session(jack=True, rate=48000, period=512)
        return self.s

    def start_first(self):
        pass

    def stop(self):
        self.s.stop_jack()

    def start(self):
        self.s.start_jack()

    def fed(self):
        ports = self.s.jack_ports(connections=True)
        links = [ports.get("system:playback_%d" % n, []) for n in (1, 2)]
        return all(l and not any(p.startswith("system:") for p in l) for l in links)

    def record(self, name, seconds=1):
        return self.s.wait_capture(self.s.start_capture(name, seconds=seconds))

    def record_held_key(self, name, after):
        return self.s.record_held_key("a", name, 2, NOTE_ON_48, NOTE_OFF_48, after=after)


class PipeWireServer(JackServer):
    """PipeWire alone; the host and the JACK tools load PipeWire's libjack."""
    def open(self):
        self.s = self.test.open_session(jack=False, pipewire=True)
        return self.s

    def stop(self):
        self.s.stop_pipewire()

    def start(self):
        self.s.start_pipewire()

    def fed(self):
        ports = self.s.jack_ports(connections=True)
        return all(ports.get(p) for p in PIPEWIRE_SINK_PLAYBACK)

    def record(self, name, seconds=1):
        return self.s.wait_capture(self.s.start_capture(name, ports=PIPEWIRE_SINK_MONITOR, seconds=seconds))

    def record_held_key(self, name, after):
        return self.s.record_held_key("a", name, 2, NOTE_ON_48, NOTE_OFF_48, after=after, ports=PIPEWIRE_SINK_MONITOR)


class DesktopOfItsOwn:
    """A server started and stopped as a whole desktop's sound stack (self.desktop), which the
    session does not start by itself."""
    def stop(self):
        self.desktop.stop()

    def start(self):
        self.desktop.start()

    def start_first(self):
        self.desktop.start()


class PipeWireDesktopServer(DesktopOfItsOwn, PipeWireServer):
    """PipeWire with WirePlumber on a private session bus."""
    def open(self):
        s = super().open()
        self.desktop = PipeWireDesktop(s, self.test.addCleanup)
        return s


class PulseAudioServer(DesktopOfItsOwn, JackServer):
    def open(self):
        self.s = self.test.open_session(jack=False)
        self.desktop = PulseAudioDesktop(self.s.rig)
        self.s.use_alsa_config(self.desktop.alsa_config())
        self.test.addCleanup(self.desktop.stop)
        return self.s

    def fed(self):
        return any(i.get("pid") == self.s.host_life_pid() for i in self.desktop.sink_inputs())

    def record(self, name, seconds=1):
        return self.desktop.finish_recording(self.desktop.start_recording(name), seconds)

    def record_held_key(self, name, after):
        recording = self.desktop.start_recording(name)
        self.s.key_down("a")
        try:
            self.s.wait_probe(NOTE_ON_48, after=after)
            self.desktop.finish_recording(recording, 1.0)
        finally:
            self.s.key_up("a")
        self.s.wait_probe(NOTE_OFF_48, after=after)
        return recording[1]


#==============================================================================
class Case:
    """One row: the server, the device type the host plays on there, and what differs.

    settings/alsa_config: what the host starts with (None: nothing saved, the framework's
    ALSA configuration of the session). held: the suspend line at the loss (the framework's ALSA
    thread may spin through the note's whole sound before the stall is noticed, so the note may
    have died away by then). cpu: None, ("limit", share) or ("factor", of playing silence).
    silent_skip: seconds at the start of the silence recording after the restart not judged (a
    note-off's 50 ms release still on its way through large quanta). silent_after_release: the new
    note is recorded as silent after its release too (a second more). stored: the setup at quit, or None for none checked."""

    def __init__(self, server, device_type, make_server, prepared_block=None, settings=None, alsa_config=None,
                 held=SUSPENDED_WITH_NOTES, cpu=None, silent_skip=0.0, silent_after_release=False, stored=None,
                 options_while_lost=False,
                 one_prepare_after_restart=False, not_own_stream=False, spins=False):
        self.name = "%s, %s" % (server, device_type)
        self.make_server, self.prepared_block = make_server, prepared_block
        self.settings, self.alsa_config = settings, alsa_config
        self.held, self.cpu, self.stored = held, cpu, stored
        self.silent_skip, self.silent_after_release = silent_skip, silent_after_release
        self.options_while_lost, self.one_prepare_after_restart = options_while_lost, one_prepare_after_restart
        self.not_own_stream = not_own_stream
        self.spins = spins


CASES = [
    Case("JACK server", "JACK", JackServer, prepared_block=512, settings=JACK_SETUP, silent_after_release=True,
         stored=("JACK", "system"), options_while_lost=True, one_prepare_after_restart=True),
    Case("PipeWire", "JACK", PipeWireServer, silent_skip=0.3),
    Case("PipeWire desktop", "PipeWire", PipeWireDesktopServer, cpu=("limit", WAITING_CPU_LIMIT)),
    Case("PipeWire desktop", "ALSA", PipeWireDesktopServer, settings=ALSA_SETUP, alsa_config=ALSA_THROUGH_PIPEWIRE,
         held=suspended(), cpu=("limit", ALSA_WAITING_CPU_LIMIT), stored=("ALSA", "Desktop sound"),
         not_own_stream=True, spins=True),
    Case("PulseAudio desktop", "ALSA", PulseAudioServer, cpu=("factor", WAITING_CPU_FACTOR)),
]


class ServerRestartTest(HostTestCase):
    def open_session(self, **kwargs):
        s = super().open_session(**kwargs)
        every_defect = s.stderr_defects
        s.stderr_defects = lambda: [line for line in every_defect() if line != SERVER_SHUTDOWN_ASSERTION]
        return s

    def cpu_share(self, s):
        """The host's share of a core over a few seconds."""
        used = cpu_seconds(s.host_life_pid())
        started = time.monotonic()
        s.wait_for(lambda: time.monotonic() - started >= CPU_WINDOW_S, "a few seconds of the host's time",
                   interval=0.2)
        return (cpu_seconds(s.host_life_pid()) - used) / (time.monotonic() - started)

    def assert_silent(self, server, name, skip):
        peak, rms = wav_levels(server.record(name), skip_seconds=skip)
        self.assertLess(peak, SILENCE, "%s: the instrument still sounds (peak %.5f, rms %.5f)" % (name, peak, rms))

    def start_playing(self, case, server):
        """The server and the host with the stand-in, playing there; the keyboard window open and
        focused. Returns (session, main window, keyboard window)."""
        s = server.open()
        if case.alsa_config is not None:
            s.use_alsa_config(case.alsa_config)
        server.start_first()
        s.install_plugin("FenlowStandIn.so")
        if case.settings is not None:
            s.write_settings(case.settings)
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        s.wait_probe(prepared(48000, case.prepared_block))
        for title in WATCHED_DIALOGS:
            self.assertEqual(s.find_windows(name="^%s$" % title), [], "the host asked for a device")
        s.wait_for(server.fed, "the host to feed the server's output")
        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: name == "" and KEYBOARD_SIZES(g), "the on-screen keyboard window")
        s.wait_focus(keyboard)
        return s, main, keyboard

    def test_a_restarted_server_releases_the_held_note_shows_the_strip_and_plays_again_by_itself(self):
        for case in CASES:
            with self.subTest(case=case.name):
                server = case.make_server(self)
                s, main, keyboard = self.start_playing(case, server)
                if case.not_own_stream:
                    self.assertEqual(host_streams(s), [], "the host plays through ALSA here, not its own PipeWire stream")
                idle = self.cpu_share(s) if case.cpu and case.cpu[0] == "factor" else None
                loaded = len(s.probe_lines())
                lines_playing = strip_lines(s, main)

                # A key is down when the server goes: the instrument is released mid-note.
                s.key_down("a")
                try:
                    s.wait_probe(NOTE_ON_48, after=loaded)
                    server.stop()
                    stopped = time.monotonic()
                    s.wait_probe(case.held, after=loaded)
                finally:
                    s.key_up("a")

                # The player is told, without a dialog in the way: the lost device's line comes (a
                # dropout's may come with it).
                s.wait_for(lambda: strip_lines(s, main) > lines_playing, "the lost-device line in the strip")
                print("%s: the strip showed %.2f s after the server had gone" % (case.name, time.monotonic() - stopped))
                self.assertEqual([name for _, name, _ in s.host_windows() if name not in ("", MAIN_WINDOW_NAME)], [])

                if case.options_while_lost:
                    # Still usable without a device: "Options" opens and closes.
                    s.click(main, *OPTIONS_BUTTON)
                    dialog = s.wait_host_window(lambda name, g: name == "" and g.size() == DIALOG_SIZE,
                                                "the untitled device dialog (%d x %d)" % DIALOG_SIZE)
                    s.wait_focus(dialog)
                    s.key("Escape")
                    s.wait_window_gone(dialog)

                if case.cpu is not None:
                    waiting = self.cpu_share(s)
                    limit = case.cpu[1] if case.cpu[0] == "limit" else case.cpu[1] * idle
                    self.assertLessEqual(waiting, limit, "the host used %.1f %% of a core while it waited (limit %.1f %%)"
                                         % (100 * waiting, 100 * limit))

                # The server comes back: the host finds it and prepares the instrument afresh by
                # itself, and the strip goes.
                before_restart = len(s.probe_lines())
                lines_waiting = strip_lines(s, main)
                server.start()
                back = time.monotonic()
                s.wait_probe(prepared(48000, case.prepared_block), after=before_restart)
                s.wait_for(server.fed, "the host to feed the restarted server's output")
                print("%s: sound back %.2f s after the server" % (case.name, time.monotonic() - back))
                s.wait_for(lambda: strip_lines(s, main) < lines_waiting, "the lost-device line to go")

                # The note that was down at the loss does not come back; a new one is heard.
                self.assert_silent(server, "after-restart.wav", case.silent_skip)
                s.run_tool(["xdotool", "windowfocus", str(keyboard)])
                s.wait_focus(keyboard)
                peak, _ = wav_levels(server.record_held_key("played.wav", after=before_restart))
                self.assertGreater(peak, HEARD, "not heard after the server restarted (peak %.5f)" % peak)
                if case.silent_after_release:
                    self.assert_silent(server, "after-release.wav", 0.0)

                self.assertEqual(s.quit(), 0)
                if case.spins:
                    told = re.search(r"^(\d+) dropouts? in ", s.host_stderr(), re.M)
                    self.assertLess(int(told.group(1)) if told else 0, SPIN_DROPOUTS_BOUND,
                                    "the line at quit counts the stalled device's turns: %s" % (told and told.group(0)))
                after_restart = s.probe_lines()[before_restart:]
                if case.one_prepare_after_restart:
                    self.assertEqual([l for l in after_restart if re.fullmatch(suspended(r"(\d+)"), l)],
                                     [suspended(0)], s.probe_lines())
                    self.assertEqual(len([l for l in after_restart if re.fullmatch(prepared(), l)]), 1, s.probe_lines())
                if case.stored is not None:
                    setup = s.audio_setup()
                    self.assertIsNotNone(setup, "audioSetup should name the device:\n" + s.settings_text())
                    self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName")), case.stored)
                s.close()

    def resident_after_restarts(self, case, server, s, restarts):
        """Restarts the server `restarts` + 1 times under the playing host; the host's resident
        memory (MiB) once it plays again after each."""
        figures = []
        for _ in range(restarts + 1):
            before_restart = len(s.probe_lines())
            server.stop()
            s.wait_probe(suspended(), after=before_restart)
            server.start()
            s.wait_probe(prepared(48000, case.prepared_block), after=before_restart)
            s.wait_for(server.fed, "the host to feed the restarted server's output")
            figures.append((resident_mib(s.host_life_pid()), s.host_stderr().count(LEFT_BEHIND)))
        return figures

    @unittest.skipIf(os.environ.get("FENLOW_SANITIZE"), "a sanitizer's allocator holds freed memory back in its "
                     "quarantine, so the resident figure says nothing of the host's own")
    def test_on_alsa_through_pipewire_memory_after_each_reconnect_stays_near_its_first_figure(self):
        case = next(c for c in CASES if c.spins)
        server = case.make_server(self)
        s, _, _ = self.start_playing(case, server)
        measured = self.resident_after_restarts(case, server, s, MEMORY_RESTARTS)
        figures = [f for f, _ in measured]
        print("resident memory after each reconnect (MiB): %s" % " ".join("%.1f" % f for f in figures))
        # A device whose thread stayed in its driver (a loaded machine) is left behind with its
        # memory, by design: growth is judged from the reconnect after the last one left behind.
        first = max([i for i in range(1, len(measured)) if measured[i][1] > measured[i - 1][1]] + [0])
        self.assertEqual(s.quit(), 0)
        if len(figures) - first < 3:
            self.skipTest("a device was left behind at the last reconnects: %s" % figures)
        growth = (figures[-1] - figures[first]) / (len(figures) - 1 - first)
        self.assertLess(growth, MEMORY_GROWTH_PER_RESTART_MIB,
                        "resident memory grew %.2f MiB per restart: %s" % (growth, figures))


if __name__ == "__main__":
    unittest.main()
