# SPDX-License-Identifier: GPL-3.0-or-later
"""Instruments that misbehave without crashing: odd editor sizes, size and display requests from
the audio thread and from threads of their own, editors that are not there, odd channel counts,
blocks that take far too long. With each, the host stays usable (the keyboard window opens from the
title bar, a typed tempo reaches the instrument, the close button quits with status 0) and the
instrument still plays where it has outputs to play on.

One display and one JACK server serve the whole table; each case starts the host afresh."""

import os
import re
import time
import unittest

from e2e_probe import NOTE_OFF_48 as NOTE_OFF, NOTE_ON_48 as NOTE_ON, PREPARED_48000_512 as PREPARED
from fenlow_e2e import (JACK_SETUP, KEYBOARD_BUTTON, SCREEN_HEIGHT, SCREEN_WIDTH, TEMPO_FIELD, HostSession, HostTestCase,
                        MAIN_WINDOW_PATTERN, wav_levels)

# The title bar's controls up to the tempo field, and the close button, side by side.
TITLE_BAR_CONTROLS_WIDTH = 290
START_SIZE = (1177, 758)
# The framework's check that a new editor has a size (createEditorIfNeeded).
EDITOR_WITHOUT_SIZE_CHECK = "JUCE Assertion failure in juce_AudioProcessor.cpp:896"


class MisbehavingInstrumentSession(HostSession):
    """A session whose host may report one framework check: the framework asserts, when it makes
    an editor, that the editor has a size, and an instrument that reports none (0 x 0, or a
    negative size) fails that check through no fault of the host. Every other defect line still
    fails the test."""

    def stderr_defects(self):
        return [line for line in super().stderr_defects() if EDITOR_WITHOUT_SIZE_CHECK not in line]


def tempo_line(tempo):
    return r"time tempo=%s num=4 den=4 .*" % tempo


def is_keyboard_window(name, g):
    return name == "" and 420 <= g.width <= 430 and 50 <= g.height <= 110


class MisbehavingInstrumentTest(HostTestCase):
    # (installed stand-in, whether its sound reaches the device: not from an instrument without
    # outputs)
    CASES = [
        ("FenlowStandInZeroEditor.so", True),
        ("FenlowStandInEditor1x1.so", True),
        ("FenlowStandInEditorHuge.so", True),
        ("FenlowStandInEditorNegative.so", True),
        ("FenlowStandInResizeEveryIdle.so", True),
        ("FenlowStandInRequestsFromAudio.so", True),
        ("FenlowStandInRequestsFromThread.so", True),
        ("FenlowStandInNoEditorRect.so", True),
        ("FenlowStandInEditorOpenFails.so", True),
        ("FenlowStandInEditorFlagOnly.so", True),
        ("FenlowStandInOutputs0.so", False),
        ("FenlowStandInOutputs1.so", True),
        ("FenlowStandInOutputs64.so", True),
        ("FenlowStandInInputsOnly.so", False),
        ("FenlowStandInSlowBlocks.so", True),
    ]

    def test_an_instrument_that_misbehaves_leaves_the_host_usable_and_plays_where_it_can(self):
        s = MisbehavingInstrumentSession(jack=True, label="misbehaving")
        # Kept with its files when any case failed; a case's failure does not end the table.
        self.addCleanup(lambda: s.close(failed=self.has_failed()))
        s.open()
        s.write_settings(JACK_SETUP)
        # FENLOW_MISBEHAVING_CASE=<regular expression> runs only the matching instruments.
        only = os.environ.get("FENLOW_MISBEHAVING_CASE")
        for plugin, heard in self.CASES:
            if only and not re.search(only, plugin):
                continue
            with self.subTest(plugin=plugin):
                started = time.monotonic()
                self.run_case(s, plugin, heard)
                print("%s: %.1f s" % (plugin, time.monotonic() - started))

    def run_case(self, s, plugin, heard):
        if os.path.exists(s.probe_path):
            os.remove(s.probe_path)
        s.install_plugin(plugin)
        s.start_host()
        try:
            main = s.wait_window(MAIN_WINDOW_PATTERN)
            s.wait_probe(PREPARED)

            # The window takes the editor's size (within limits), stays on the screen and keeps
            # room for its title-bar controls.
            # (A window that has to move is resized first and moved next: the wait sees both.)
            s.wait_geometry(main, lambda g: g.size() != START_SIZE and g.width >= TITLE_BAR_CONTROLS_WIDTH
                            and 0 <= g.x and g.x + g.width <= SCREEN_WIDTH and 0 <= g.y and g.y + g.height <= SCREEN_HEIGHT,
                            "the window to follow the instrument's editor, on the %dx%d screen and at least %d wide"
                            % (SCREEN_WIDTH, SCREEN_HEIGHT, TITLE_BAR_CONTROLS_WIDTH))

            # The title bar answers: a tempo typed into its field reaches the instrument.
            s.click(main, *TEMPO_FIELD)
            s.wait_focus(main)
            s.type_text("95")
            s.key("Return")
            s.wait_probe(tempo_line(95))

            # The keyboard window opens from it, and a held key plays.
            s.click(main, *KEYBOARD_BUTTON)
            keyboard = s.wait_host_window(is_keyboard_window, "the on-screen keyboard window")
            s.wait_focus(keyboard)
            after = len(s.probe_lines())
            if heard:
                note = s.record_held_key("a", plugin + ".wav", 2, NOTE_ON, NOTE_OFF, after=after)
                peak, rms = wav_levels(note)
                self.assertGreater(peak, 0.05, "the note was not heard (peak %.5f, rms %.5f)" % (peak, rms))
            else:
                s.key_down("a")
                try:
                    s.wait_probe(NOTE_ON, after=after)
                finally:
                    s.key_up("a")
                s.wait_probe(NOTE_OFF, after=after)

            self.assertTrue(s.host_running())
            self.assertEqual(s.quit(), 0)
            self.assertEqual(s.probe_lines()[-1:], ["close"])
        finally:
            # A case that failed leaves no host behind for the next one.
            if s.host_running():
                s.host.kill()
                s.host_exit_code()


if __name__ == "__main__":
    unittest.main()
