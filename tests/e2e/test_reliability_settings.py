# SPDX-License-Identifier: GPL-3.0-or-later
"""Hostile settings files with the real binary: the host starts on the JACK device, quits with
status 0, and keeps what it refused as FenlowHost.xml.refused. The host's save at quit replaces the
file instead of writing into it, so a host killed at any moment of its quit leaves the old file or
the new one, whole. (The full table of hostile files runs in-process,
in tests/reliability/HostileSettingsTest.cpp.)"""

import os
import unittest
import xml.etree.ElementTree as ElementTree

from fenlow_e2e import MAIN_WINDOW_PATTERN, HostTestCase

SECRET = "never-copy-these-words"


def deep_nesting(s):
    s.write_settings("<a>" * 50000)


def escaped_nesting(s):
    s.write_settings('<PROPERTIES><VALUE name="other" val="%s"/></PROPERTIES>' % ("&lt;a&gt;" * 50000))


def external_entity(s):
    secret = os.path.join(s.home, "secret.txt")
    with open(secret, "w") as f:
        f.write(SECRET)
    s.write_settings('<!DOCTYPE PROPERTIES [<!ENTITY s SYSTEM "%s">]>'
                     '<PROPERTIES><VALUE name="leak" val="&s;"/></PROPERTIES>' % secret)


def link_to_dev_zero(s):
    os.makedirs(os.path.dirname(s.settings_path), exist_ok=True)
    os.symlink("/dev/zero", s.settings_path)


def snapshot(path):
    """What is at a path, without following a link."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isfile(path):
        with open(path, "rb") as f:
            return ("file", f.read())
    return ("other", os.path.exists(path))


class HostileSettingsEndToEndTest(HostTestCase):
    def test_a_refused_file_is_kept_aside_and_replaced_by_a_whole_one_at_quit(self):
        for name, put in (("50 000 nested elements", deep_nesting), ("escaped nesting", escaped_nesting),
                          ("an external entity", external_entity), ("a link to /dev/zero", link_to_dev_zero)):
            with self.subTest(file=name):
                s = self.open_session(jack=True)
                put(s)
                before = snapshot(s.settings_path)
                s.start_host()
                s.wait_window(MAIN_WINDOW_PATTERN)
                self.assertEqual(s.quit(), 0)

                s.audio_setup()
                self.assertNotIn(SECRET, s.settings_text())
                self.assertEqual(snapshot(s.settings_path + ".refused"), before)
                s.close()

    def test_when_the_settings_folder_cannot_be_made_the_host_still_quits_and_touches_nothing(self):
        s = self.open_session(jack=True)
        folder = os.path.dirname(s.settings_path)
        with open(folder, "w") as f:
            f.write("a file where the folder should be")
        s.start_host()
        s.wait_window(MAIN_WINDOW_PATTERN)
        self.assertEqual(s.quit(), 0)
        self.assertEqual(snapshot(folder), ("file", b"a file where the folder should be"))


class InterruptedSaveTest(HostTestCase):
    def test_the_save_at_quit_replaces_the_file_and_never_writes_into_the_old_one(self):
        # Written by hand, so it differs from what the host writes and the quit has to save.
        old = ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup">'
               '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>'
               '</VALUE><VALUE name="kept" val="%s"/></PROPERTIES>\n' % ("k" * 20000)).encode()
        s = self.open_session(jack=True)
        s.write_settings(old.decode())
        s.start_host()
        s.wait_window(MAIN_WINDOW_PATTERN)

        # Held open across the quit: had the host written into it, this file would show it.
        old_file = os.open(s.settings_path, os.O_RDONLY)
        self.addCleanup(os.close, old_file)
        before = os.fstat(old_file)
        self.assertEqual(s.quit(), 0)

        self.assertNotEqual(os.stat(s.settings_path).st_ino, before.st_ino,
                            "the host wrote into the old settings file instead of replacing it")
        self.assertEqual(os.pread(old_file, len(old) + 1, 0), old)
        self.assertEqual((os.fstat(old_file).st_size, os.fstat(old_file).st_mtime_ns), (before.st_size, before.st_mtime_ns))

        new = s.settings_text()
        self.assertNotEqual(new.encode(), old, "the quit saved nothing, so it proved nothing")
        root = ElementTree.fromstring(new)
        self.assertEqual(len(root.find("VALUE[@name='kept']").get("val")), 20000)


if __name__ == "__main__":
    unittest.main()
