# SPDX-License-Identifier: GPL-3.0-or-later
"""An instrument that crashes or hangs while it plays does not end the performance: the host comes
back by itself (its supervising process starts it again), with its window where it was, the same
device setup and tempo, and the instrument playing; the strip says once what happened. A second
crash soon after such a restart brings the host back without the instrument; a termination
request between two lives ends everything with 0."""

import os
import shutil
import signal
import unittest

from e2e_host_driver import STANDIN_EDITOR_SIZE, colour_of, wav_levels
from e2e_layout import LAYOUT, main_window_size
from fenlow_e2e import KEYBOARD_BUTTON, TEMPO_FIELD, HostTestCase, MAIN_WINDOW_PATTERN

KEYBOARD_WINDOW_SIZE = (420, 50)
NOTE_ON = r"midi frame=\d+ status=0x90 data1=48 data2=[1-9]\d*"
NOTE_OFF = r"midi frame=\d+ status=0x80 data1=48 .*|midi frame=\d+ status=0x90 data1=48 data2=0"
TEMPO = 95
MOVED_TO = (140, 90)
CRASHED = "The instrument crashed while playing (SIGSEGV) and was started again."
HOST_CRASHED = "The host crashed while playing (SIGSEGV) and was started again."
ABORTED = "The instrument crashed while playing (SIGABRT) and was started again."
HUNG = "The instrument stopped answering while playing (no sound for 5 seconds) and was started again."
# The hang counts after 5 s; the host is back a few seconds after that.
HANG_TIMEOUT = 60
# Silence at the JACK ports: what a 16-bit recording of nothing can hold.
SILENT_PEAK = 1.0 / 32768
SOUNDING_PEAK = 0.01
# The strip of notices: one line above the instrument's editor, in its colour (ui/NoticeStrip.cpp).
STRIP_LINE_HEIGHT = 24
STRIP_COLOUR = colour_of(0xfff0c040)
WINDOW_WITH_STRIP = main_window_size((STANDIN_EDITOR_SIZE[0], STANDIN_EDITOR_SIZE[1] + STRIP_LINE_HEIGHT))
# The JACK setup as the host itself writes it, so that a file the host left unchanged reads the same.
JACK_SETUP = ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
              '<PROPERTIES>\r\n'
              '  <VALUE name="audioSetup">\r\n'
              '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"\r\n'
              '                 audioDeviceRate="48000.0"/>\r\n'
              '  </VALUE>\r\n'
              '</PROPERTIES>\r\n')


def tempo_line(tempo):
    return r"time tempo=%s num=4 den=4 .*" % tempo


class CrashRestartTest(HostTestCase):
    # (installed stand-in, what brings it down once a note plays, the strip's text after the restart)
    PLAYING_FAULTS = [
        ("FenlowStandInCrashOnceInBlock.so", "its own fault", CRASHED),
        ("FenlowStandInCrashOnceInIdle.so", "its own fault", CRASHED),
        ("FenlowStandInAbortOnceInIdle.so", "its own failed assertion", ABORTED),
        ("FenlowStandInCrashOnceOnThread.so", "its own fault", CRASHED),
        ("FenlowStandInHangOnceInBlock.so", "its own fault", HUNG),
        # Not the instrument's code: the host's, as far as the crash handler can tell.
        ("FenlowStandIn.so", "SIGSEGV sent to the host", HOST_CRASHED),
    ]

    def start_playing(self, s, plugin):
        """Starts the host on JACK with the instrument, moves its window and sets the tempo."""
        s.write_settings(JACK_SETUP)
        s.install_plugin(plugin)
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        centred = s.geometry(main).position()
        s.run_tool(["xdotool", "windowmove", str(main)] + [str(v) for v in MOVED_TO])
        s.wait_geometry(main, lambda g: g.position() != centred, "the window moved by the user")
        s.click(main, *TEMPO_FIELD)
        s.wait_focus(main)
        s.key("ctrl+a")
        s.type_text(str(TEMPO))
        s.key("Return")
        s.wait_probe(tempo_line(TEMPO))
        # The supervisor learns of the move and the tempo through its pipe as they happen; the
        # settings file as it is now is what the host leaves at the end.
        return main, s.geometry(main), s.settings_text()

    def play_note(self, s, main, after=0):
        """Opens the keyboard window and plays one short note; returns the probe index of its note-on."""
        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: g.size() == KEYBOARD_WINDOW_SIZE, "the keyboard window")
        s.wait_focus(keyboard)
        s.key("a")
        return s.wait_probe(NOTE_ON, after=after)[0]

    def wait_back(self, s, old_life, timeout, strip=True):
        """Waits for the next life of the host and its main window with the instrument shown,
        under the strip's one line when `strip`."""
        s.wait_new_life(old_life, timeout=timeout)
        main = s.wait_host_window(lambda name, g: name == "Fenlow Host", "the main window of the restarted host",
                                  timeout=timeout)
        size = WINDOW_WITH_STRIP if strip else main_window_size(STANDIN_EDITOR_SIZE)
        g = s.wait_geometry(main, lambda g: g.size() == size, "the instrument's editor under the strip")
        if strip:
            # The strip's colour beside its centred text, above the editor.
            top = g.y + LAYOUT["borderThickness"] + LAYOUT["titleBarHeight"]
            point = (g.x + 8, top + STRIP_LINE_HEIGHT // 2)
            s.wait_screen(lambda img: [] if img.pixel(*point) == STRIP_COLOUR else
                          ["%r at %r, not the strip's colour" % (img.pixel(*point), point)],
                          "the strip above the instrument")
        return main

    def test_an_instrument_that_crashes_or_hangs_while_playing_plays_on_in_a_restarted_host(self):
        for plugin, fault, told in self.PLAYING_FAULTS:
            with self.subTest(plugin=plugin, fault=fault):
                s = self.open_session(jack=True, window_manager="openbox")
                s.expect_crashes(1)
                main, placed, settings = self.start_playing(s, plugin)
                first_life = s.host_life_pid()
                opened = len([l for l in s.probe_lines() if l == "open"])

                self.play_note(s, main)
                if fault.startswith("SIGSEGV sent"):
                    os.kill(first_life, signal.SIGSEGV)
                main = self.wait_back(s, first_life, HANG_TIMEOUT)

                # Back where the musician left it, with the same tempo and the instrument playing.
                self.assertEqual(s.geometry(main).position(), placed.position())
                s.wait_for(lambda: len([l for l in s.probe_lines() if l == "open"]) > opened,
                           "the instrument opened again")
                after = len(s.probe_lines())
                s.wait_probe(tempo_line(TEMPO), after=max(0, after - 50))
                s.wait_for(lambda: told in s.host_stderr(), "the strip's text: " + told)
                self.assertEqual(s.host_stderr().count(told), 1)

                # The note held at the crash is gone; a new one sounds at the JACK ports.
                quiet = s.wait_capture(s.start_capture("quiet.wav", seconds=1))
                self.assertLess(wav_levels(quiet)[0], SILENT_PEAK, "a note sounds on after the crash")
                s.click(main, *KEYBOARD_BUTTON)
                keyboard = s.wait_host_window(lambda name, g: g.size() == KEYBOARD_WINDOW_SIZE, "the keyboard window")
                s.wait_focus(keyboard)
                heard = s.record_held_key("a", "again.wav", 1, NOTE_ON, NOTE_OFF, after=after)
                self.assertGreater(wav_levels(heard)[0], SOUNDING_PEAK, "the note is not heard after the restart")

                self.assertEqual(len(s.crash_lines()), 1, s.host_stderr())
                self.assertEqual(s.quit(), 0)
                self.assertEqual(s.settings_text(), settings)
                s.close()

    def test_a_second_crash_soon_after_a_restart_brings_the_host_back_without_the_instrument(self):
        s = self.open_session(jack=True, window_manager="openbox")
        s.expect_crashes(2)
        main, placed, settings = self.start_playing(s, "FenlowStandInCrashAlwaysInBlock.so")

        first_life = s.host_life_pid()
        self.play_note(s, main)
        main = self.wait_back(s, first_life, HANG_TIMEOUT)
        second_life = s.host_life_pid()
        self.play_note(s, main, after=len(s.probe_lines()))

        # The third life does not load it, and says so.
        s.wait_new_life(second_life)
        opened = len([l for l in s.probe_lines() if l == "open"])
        self.dismiss_alert(s, "Couldn't create plugin")
        self.assertIn("Couldn't create plugin: The instrument at %s crashed twice while playing, at the stage of "
                      "processing (SIGSEGV), the second time within 30 seconds of being started again."
                      % s.plugin_path, s.host_stderr())
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        self.assertEqual(s.geometry(main).position(), placed.position())
        self.assertEqual(len([l for l in s.probe_lines() if l == "open"]), opened, "the instrument was loaded again")
        self.assertEqual(s.quit(), 0)
        self.assertEqual(s.settings_text(), settings)

        # The user's next start tries it again.
        s.start_host()
        s.wait_instrument_shown(s.wait_window(MAIN_WINDOW_PATTERN))
        self.assertEqual(s.quit(), 0)

    def test_a_termination_request_between_two_lives_ends_everything_with_0(self):
        s = self.open_session(jack=True)
        s.write_settings(JACK_SETUP)
        s.install_plugin("FenlowStandInCrashOnceInBlock.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        life = s.host_life_pid()

        # The supervisor is held while its host crashes, and asked to end before it may go on.
        os.kill(s.host.pid, signal.SIGSTOP)
        try:
            self.play_note(s, main)
            s.wait_for(lambda: process_state(life) in ("Z", None), "the crashed host to have ended")
            os.kill(s.host.pid, signal.SIGTERM)
        finally:
            os.kill(s.host.pid, signal.SIGCONT)

        self.assertEqual(s.host_exit_code(), 0)
        self.assertEqual(s.crash_lines(), [])


    def test_a_crash_before_the_instrument_plays_ends_the_host_as_before(self):
        # Without its check program beside it, the host loads the instrument untried, and this one
        # crashes as it opens: a host started again would only crash again.
        s = self.open_session(jack=True)
        alone = os.path.join(s.dir, "bin", "FenlowHost")
        os.makedirs(os.path.dirname(alone))
        shutil.copy2(s.host_binary, alone)
        s.host_binary = alone
        s.write_settings(JACK_SETUP)
        s.install_plugin("FenlowStandInCrashOnOpen.so")
        s.start_host()
        self.assertEqual(s.host_exit_code(), -signal.SIGSEGV)
        self.assertEqual(s.crash_lines(), [])


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


if __name__ == "__main__":
    unittest.main()
