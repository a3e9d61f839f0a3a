# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end harness for FenlowHost: runs the real binary in a private X display (and, when
asked, a private JACK server with the dummy backend, or PipeWire) and drives it from outside with
xdotool, ImageMagick's `import`, jack_lsp and jack_capture.

Two parts, each in a module of its own: the rig (e2e_rig.py: display, window manager, JACK,
PipeWire, ALSA configuration, the run folder) and the host driver (e2e_host_driver.py: the binary,
its HOME and files, its windows, input, screenshots and recordings). HostSession puts one of each
together behind the one API the tests use; the main window's click points come from the header
that lays the window out (e2e_layout.py).

Every wait polls a condition against a deadline; nothing sleeps for a fixed time to let the
host "settle". Every process started here is stopped by its id when the session closes, when
the Python process exits (atexit), when it gets SIGTERM/SIGHUP, and, as a last resort, by the
kernel when this process dies (PR_SET_PDEATHSIG).

Typical use from unittest:

    class WindowTest(fenlow_e2e.HostTestCase):
        def test_something(self):
            s = self.open_session(jack=True)
            s.install_plugin("FenlowStandIn.so")
            s.start_host()
            win = s.wait_window("^Fenlow Host$")
            ...
            self.assertEqual(s.quit(), 0)

or as a context manager: `with HostSession() as s: ...`.
"""

import os
import re
import sys
import unittest

from e2e_host_driver import (MAIN_WINDOW_NAME, MAIN_WINDOW_PATTERN, STANDIN_EDITOR_SIZE,  # noqa: F401
                             STDERR_DEFECT_MARKERS, WATCHED_DIALOGS, WINDOW_WITH_STANDIN_EDITOR, Geometry, HostDriver,
                             Screenshot, colour_of, pixel, stands_centred, wav_levels)
from e2e_layout import LAYOUT, close_button_point, main_window_size, title_bar_point  # noqa: F401
from e2e_processes import DEFAULT_TIMEOUT, JACK_START_TIMEOUT, Abort  # noqa: F401
from e2e_rig import (PIPEWIRE_JACK_LIBRARIES, PIPEWIRE_SINK, PIPEWIRE_SINK_MONITOR,  # noqa: F401
                     PIPEWIRE_SINK_PLAYBACK, SCREEN_HEIGHT, SCREEN_WIDTH, Rig)

# Click points of the main window's title-bar controls, in window coordinates: each a control's
# centre. The close button counts from the window's right edge (see close_button_point).
OPTIONS_BUTTON = title_bar_point(LAYOUT["optionsX"], LAYOUT["buttonWidth"])
KEYBOARD_BUTTON = title_bar_point(LAYOUT["keyboardX"], LAYOUT["buttonWidth"])
TEMPO_FIELD = title_bar_point(LAYOUT["tempoX"], LAYOUT["tempoWidth"])
TITLE_BAR_CENTRE_Y = TEMPO_FIELD[1]
# Between the tempo field and the close button of the narrowest main window the tests meet (the
# stand-in instrument's).
BARE_TITLE_BAR = ((LAYOUT["borderThickness"] + LAYOUT["tempoX"] + LAYOUT["tempoWidth"]
                   + close_button_point(WINDOW_WITH_STANDIN_EDITOR[0])[0] - LAYOUT["closeSize"] // 2) // 2,
                  TITLE_BAR_CENTRE_Y)

# A settings file that names the test JACK server's device, as the host writes it.
JACK_SETUP = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<PROPERTIES>\n'
              '  <VALUE name="audioSetup">\n'
              '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
              ' audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>\n'
              '  </VALUE>\n'
              '</PROPERTIES>\n')

# Reads what ALSA's file plug-in pipes to it at a sound card's pace: an ALSA configuration that
# routes "default" through it gives the host an audio device without a sound card.
PACED_SINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_sink.py")


#==============================================================================
class HostSession:
    """One run of FenlowHost: a rig (its own X display, optional window manager, optional JACK
    server or PipeWire) and a host driver (the binary in a fresh temporary HOME).

    open() starts the rig; start_host() starts the binary. close() stops everything this session
    started and removes the run folder, unless the run failed (then it keeps it, with a last
    screenshot, and prints where). Every attribute and method of the rig and the driver reads
    (and every attribute of theirs is set) through the session, e.g. `s.jackd`, `s.wait_probe`,
    `s.host_binary = ...`."""

    def __init__(self, *, jack=True, pipewire=False, rate=48000, period=512, window_manager=None, label="fenlow",
                 screen=(SCREEN_WIDTH, SCREEN_HEIGHT)):
        rig = Rig(jack=jack, pipewire=pipewire, rate=rate, period=period, window_manager=window_manager, label=label,
                  screen=screen)
        try:
            driver = HostDriver(rig)
        except BaseException:
            rig.remove_folder()
            raise
        object.__setattr__(self, "rig", rig)
        object.__setattr__(self, "driver", driver)
        object.__setattr__(self, "_closed", False)

    def __getattr__(self, name):
        # Only for what the session itself does not have: the driver's first, then the rig's.
        for part in ("driver", "rig"):
            owner = self.__dict__.get(part)
            if owner is not None and hasattr(owner, name):
                return getattr(owner, name)
        raise AttributeError("%s has no attribute %r" % (type(self).__name__, name))

    def __setattr__(self, name, value):
        # A test's own replacement of a session method (e.g. stderr_defects) stays on the session;
        # an attribute of the driver or the rig (e.g. host_binary) is set where it is read.
        if name in self.__dict__ or hasattr(type(self), name):
            object.__setattr__(self, name, value)
            return
        for owner in (self.driver, self.rig):
            if name in vars(owner):
                setattr(owner, name, value)
                return
        object.__setattr__(self, name, value)

    #--------------------------------------------------------------------------
    def __enter__(self):
        self.open()
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close(failed=exc_type is not None)
        return False

    def open(self):
        try:
            self.rig.open()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def stderr_defects(self):
        """The host's stderr lines that fail the test (framework assertions and leaks)."""
        return self.driver.stderr_defects()

    def close(self, failed=False):
        """Stops everything; keeps the folder (and prints where) if `failed`. Raises
        AssertionError if the host wrote framework assertion or leak lines to stderr."""
        if self._closed:
            return
        self._closed = True
        notes = []
        try:
            notes = self.driver.stop(failed=failed)
            self.rig.stop()
        finally:
            defects = self.stderr_defects()
            if failed or defects:
                sys.stderr.write("\n[fenlow e2e] %s: kept the run's files in %s (%s)\n"
                                 % (self.rig.label, self.rig.dir, "; ".join(notes) or "host logs, settings, probe"))
            else:
                self.rig.remove_folder()
        if defects:
            raise AssertionError("The host reported defects on stderr (%s):\n%s"
                                 % (self.driver.host_stderr_path, "\n".join(defects)))


#==============================================================================
class HostTestCase(unittest.TestCase):
    """unittest base: open_session() gives a started HostSession that is closed (everything
    stopped, the folder kept if the test failed) when the test ends."""

    def open_session(self, **kwargs):
        session = HostSession(label=self.id().split(".", 1)[-1], **kwargs)
        self.addCleanup(self._close_session, session)
        session.open()
        return session

    def _close_session(self, session):
        session.close(failed=self.has_failed())

    def has_failed(self):
        """Whether this test (or one of its subtests) has failed or erred so far. (During
        cleanups unittest's own outcome flag reads as success, so the result is asked.)"""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        for test, _ in list(getattr(result, "failures", [])) + list(getattr(result, "errors", [])):
            if test is self or getattr(test, "test_case", None) is self:
                return True
        return False

    def dismiss_alert(self, session, title, key="Return", timeout=DEFAULT_TIMEOUT):
        """Waits for the alert window titled `title`, presses `key`, and waits until it is gone."""
        alert = session.wait_window("^%s$" % re.escape(title), timeout=timeout)
        session.wait_focus(alert)
        session.key(key)
        session.wait_window_gone(alert)
        return alert
