# SPDX-License-Identifier: GPL-3.0-or-later
"""The pieces of the stand-in instrument's probe lines (standin/Source/Probe.cpp writes them, one
event a line) as regular expressions, and the few facts the tests read around them: what counts
as heard and as silence in a recording, and the size of the main window while it shows a notice.

Every pattern is a whole line (match it with re.fullmatch, as HostDriver.wait_probe does); a
part left as a group can be read back (prepared(...) with no argument groups the rate and block)."""

from e2e_host_driver import WINDOW_WITH_STANDIN_EDITOR

ANY = r"\d+"


def prepared(rate=None, block=None):
    """`prepare rate=R block=B`: the instrument prepared by the player. An argument pins its
    number; one left out is a group."""
    return "prepare rate=%s block=%s" % (r"(\d+)" if rate is None else rate,
                                         r"(\d+)" if block is None else block)


def note_on(note=48, velocity=r"[1-9]\d*"):
    """A note-on the instrument got, at any frame; any velocity but 0 unless one is given."""
    return r"midi frame=\d+ status=0x90 data1=%s data2=%s" % (note, velocity)


def note_off(note=48):
    return r"midi frame=\d+ status=0x80 data1=%s data2=\d+" % note


def suspended(held=r"\d+"):
    """`suspend held=N`: the instrument released, with N notes still sounding."""
    return "suspend held=%s" % held


# The lines the restart tests wait for most.
PREPARED_48000_512 = prepared(48000, 512)
NOTE_ON_48 = note_on()
NOTE_ON_48_FULL = note_on(velocity=127)  # the on-screen keyboard's velocity
NOTE_OFF_48 = note_off()
SUSPENDED_WITH_NOTES = suspended(r"[1-9]\d*")
CLOSED = "close"

# Recorded levels (peak, as wav_levels gives them): above HEARD the instrument sounds, below
# SILENCE nothing does (no held note, no click).
HEARD = 0.05
SILENCE = 1e-4

# The strip of notices grows the main window by its height, above the instrument.
NOTICE_HEIGHT = 24
WINDOW_WITH_NOTICE = (WINDOW_WITH_STANDIN_EDITOR[0], WINDOW_WITH_STANDIN_EDITOR[1] + NOTICE_HEIGHT)
# The lost-device strip's colour, at a point inside it (content coordinates).
NOTICE_COLOUR = (0xf0, 0xc0, 0x40)
NOTICE_PROBE = (4, 4)


def strip_lines(session, main):
    """How many lines the strip above the instrument shows (0 without a strip): the main window
    grows by NOTICE_HEIGHT for each, and the strip has its colour. The lost device's line is the
    first, but other conditions (dropouts, priority...) may add lines of their own around a loss."""
    g = session.geometry(main)
    extra = g.height - WINDOW_WITH_STANDIN_EDITOR[1]
    if g.width != WINDOW_WITH_STANDIN_EDITOR[0] or extra < NOTICE_HEIGHT:
        return 0
    if session.screenshot().pixel(g.x + 1 + NOTICE_PROBE[0], g.y + 27 + NOTICE_PROBE[1]) != NOTICE_COLOUR:
        return 0
    return extra // NOTICE_HEIGHT


def notice_shown(session, main):
    """Whether the main window shows the strip of notices: grown by it, and in its colour."""
    return strip_lines(session, main) > 0
