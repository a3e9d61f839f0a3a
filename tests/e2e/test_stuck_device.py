# SPDX-License-Identifier: GPL-3.0-or-later
"""A device whose thread never comes back: a PipeWire desktop whose session manager has gone
(PipeWire runs, WirePlumber does not), no saved setup, ALSA's default output PipeWire's ALSA
plug-in and PipeWire's libjack in place of JACK's. The host opens ALSA's default first; nothing
links its stream, so no block ever plays and the framework's ALSA thread waits inside the plug-in
for good. The host goes on without that device (its thread is never cancelled), says so in the
window, tries the next device type, and quits with 0 after saving its settings."""

import os
import time
import unittest

from fenlow_e2e import HostTestCase, MAIN_WINDOW_PATTERN, PIPEWIRE_SINK_PLAYBACK, WINDOW_WITH_STANDIN_EDITOR

PREPARED = r"prepare rate=\d+ block=\d+"

ALSA_THROUGH_PIPEWIRE = """pcm_type.pipewire { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" }
pcm.!default {
    type pipewire
    hint { show on description "Desktop sound" }
}
"""

# The strip above the instrument grows the window by one line per notice.
NOTICE_LINE_HEIGHT = 24

# Within the stall watch's 3 s grace after the start, when the framework's ALSA thread already waits
# inside the plug-in for good.
QUIT_AFTER_S = 1.8

# What the framework says when it cancels a thread, and what the cancellation then does.
FORCED_KILL_MARKERS = ("killing thread by force", "exception not rethrown")


class StuckDeviceTest(HostTestCase):
    def start_host(self):
        s = self.open_session(jack=False, pipewire=True)
        s.use_alsa_config(ALSA_THROUGH_PIPEWIRE)
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_instrument_shown(main)
        s.wait_probe(PREPARED)
        return s, main

    def assert_quits_cleanly(self, s):
        self.assertEqual(s.quit(), 0, s.host_stderr()[-2000:])
        self.assertTrue(os.path.exists(s.settings_path), "the settings were not saved at quit")
        for marker in FORCED_KILL_MARKERS:
            self.assertNotIn(marker, s.host_stderr())

    def test_a_device_whose_thread_never_returns_is_left_behind_the_next_type_plays_and_the_host_quits_cleanly(self):
        s, main = self.start_host()
        first_start = len(s.probe_lines())

        # The stall watch gives up on the device 3 s after its start: the strip then tells of it,
        # and the host is still there.
        s.wait_geometry(main, lambda g: g.size()[1] >= WINDOW_WITH_STANDIN_EDITOR[1] + NOTICE_LINE_HEIGHT,
                        "the notice of the device left behind", timeout=30)
        s.save_screenshot(label="device-left-behind")
        self.assertTrue(s.host_running(), "the host went down: %s" % s.host_stderr()[-2000:])
        self.assertIn("did not return", s.host_stderr())

        # The next type was tried where the framework chose the device: PipeWire's JACK plays
        # into the sink.
        s.wait_probe(PREPARED, after=first_start)
        s.wait_for(lambda: all(s.jack_ports(connections=True).get(p) for p in PIPEWIRE_SINK_PLAYBACK),
                   "the host's JACK outputs to feed the sink")
        self.assert_quits_cleanly(s)

    def test_quitting_before_the_stall_is_noticed_leaves_the_device_behind_and_exits_with_0(self):
        s, _ = self.start_host()

        # The musician quits within the stall watch's grace, once the thread has gone into the
        # plug-in for good (about a second after the start; before, closing still reaches it).
        # The moment is the scenario itself, not a fact to wait for: quit 2 s after the start.
        prepared_at = time.monotonic()
        s.wait_for(lambda: time.monotonic() - prepared_at >= QUIT_AFTER_S, "the moment to quit", interval=0.1)
        self.assert_quits_cleanly(s)
        self.assertIn("did not return", s.host_stderr())


if __name__ == "__main__":
    unittest.main()
