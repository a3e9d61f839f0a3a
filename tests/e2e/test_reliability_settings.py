# SPDX-License-Identifier: GPL-3.0-or-later
"""Hostile settings files with the real binary: the host starts on the JACK device, quits with
status 0, and keeps what it refused as FenlowHost.xml.refused. A host killed at any moment of its
quit leaves the old file or the new one, whole. (The full table of hostile files runs in-process,
in tests/reliability/HostileSettingsTest.cpp.)"""

import os
import random
import signal
import sys
import time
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
    def test_a_host_killed_at_any_moment_of_its_quit_leaves_a_whole_settings_file(self):
        # The old file is written by hand, so it differs from what the host writes byte for byte;
        # either is fine, anything else (empty, cut short) is not.
        old = ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup">'
               '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>'
               '</VALUE><VALUE name="kept" val="%s"/></PROPERTIES>\n' % ("k" * 20000))
        chance = random.Random(20261215)
        outcomes = {"old": 0, "new": 0, "killed": 0}

        for run in range(16):
            with self.subTest(run=run):
                s = self.open_session(jack=True)
                s.write_settings(old)
                s.start_host()
                win = s.wait_window(MAIN_WINDOW_PATTERN)
                # A termination request quits the host like its close button, on the next check
                # of its message loop (a tenth of a second at most); the kill lands somewhere
                # before, during or after that quit.
                os.kill(s.host.pid, signal.SIGTERM)
                time.sleep(chance.uniform(0.0, 0.15))
                if s.host.poll() is None:
                    os.kill(s.host.pid, signal.SIGKILL)
                if s.host_exit_code() == -signal.SIGKILL:
                    outcomes["killed"] += 1

                text = s.settings_text()
                try:
                    root = ElementTree.fromstring(text)
                except ElementTree.ParseError as e:
                    self.fail("the settings file was left cut short (%s):\n%r" % (e, text[-200:]))
                self.assertEqual(root.tag, "PROPERTIES")
                self.assertEqual(len(root.find("VALUE[@name='kept']").get("val")), 20000)
                outcomes["old" if text == old else "new"] += 1
                s.close()

        # Unless some kills landed before the host was done, the runs above proved nothing.
        self.assertGreater(outcomes["killed"], 0, outcomes)
        sys.stderr.write("\n[reliability] interrupted quits: %r\n" % outcomes)


if __name__ == "__main__":
    unittest.main()
