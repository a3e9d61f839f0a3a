# SPDX-License-Identifier: GPL-3.0-or-later
"""A sound card as a player without a sound server has it, with the real host on the kernel's
sound system. Runs inside the emulated machine (run-in-vm.sh), whose only card is the loopback
(snd-aloop): what is played into its first device comes out of its second, where arecord takes it.
ALSA reads its own stock configuration (none of this machine's additions), so "default" is the
card's own default, as on a machine with one card and nothing else."""

import os
import re
import unittest

from e2e_processes import stop_process
from fenlow_e2e import KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, WATCHED_DIALOGS, wav_levels
from test_vm_midi import KEYS, SLOW, Keyboard, note_off, note_on

CARD = "/proc/asound/Loopback"
# Where the host plays (first device, first subdevice) and where that comes out again.
PLAYBACK_PARAMS = CARD + "/pcm0p/sub0/hw_params"
CAPTURE_SIDE = "plughw:CARD=Loopback,DEV=1,SUBDEV=0"
# The card's first device as the framework lists it: the device itself, no conversions. Both of
# the card's devices have that description, so the framework numbers them.
CARD_DEVICE = "Loopback, Loopback PCM; Direct hardware device without any conversions (1)"
KEYBOARD_SIZE = (420, 50)
RECORDED_BYTES = 48000 * 2 * 2
# The stand-in's note starts at about a fifth of full scale.
SOUND = 0.02


def stock_alsa_config():
    """alsa-lib's own configuration without the hook that loads the machine's and the user's
    files (sound servers' plug-ins, a changed default), and the kernel's sequencer."""
    with open("/usr/share/alsa/alsa.conf", encoding="utf-8") as f:
        text = f.read()
    without_hook, found = re.subn(r"^@hooks \[.*?^\]\n", "", text, count=1, flags=re.S | re.M)
    if not found:
        raise AssertionError("alsa.conf has no top-level @hooks block to leave out")
    return without_hook


def card_setup(buffer_size, keyboard):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
            '    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="%s" audioInputDeviceName=""'
            ' audioDeviceRate="48000.0" audioDeviceBufferSize="%d">'
            '<MIDIINPUT name="%s" identifier="%s"/></DEVICESETUP>\n'
            '  </VALUE>\n</PROPERTIES>\n' % (CARD_DEVICE, buffer_size, KEYS, keyboard.identifier))


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def capturing():
    with open(CARD + "/pcm1c/sub0/status", encoding="utf-8") as f:
        return "state: RUNNING" in f.read()


def playback_params():
    """The card's first device's hardware parameters while something plays into it, else None."""
    try:
        with open(PLAYBACK_PARAMS, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    fields = dict(re.findall(r"^(\w+): (\S+)", text, re.M))
    return fields if "rate" in fields else None


class SoundCardOnTheKernel(HostTestCase):
    def setUp(self):
        if not os.path.isdir(CARD):
            self.skipTest("needs the loopback card: run inside tests/vm/run-in-vm.sh")
        self.keyboards = []
        self.addCleanup(self.unplug_all)

    def unplug_all(self):
        for k in self.keyboards:
            if k.process.poll() is None:
                k.unplug()

    def start(self, addition=""):
        s = self.open_session(jack=False)
        s.use_alsa_config(stock_alsa_config() + addition)
        s.install_plugin("FenlowStandIn.so")
        return s

    def start_host(self, s, block):
        mark = len(s.probe_lines())
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN, timeout=SLOW)
        s.wait_probe("prepare rate=48000 block=%d" % block, timeout=SLOW, after=mark)
        for title in WATCHED_DIALOGS:
            self.assertEqual(s.find_windows(name="^%s$" % title), [], "the host asked for a device")
        return main

    def record_note(self, s, name, press, release):
        """Peak of what comes out of the card's other side while a note sounds. The recording
        starts first: the note decays, and programs start slowly in the emulated machine. `press`
        returns the note-on's probe line index."""
        path = os.path.join(s.dir, name)
        recorder = s.spawn(["arecord", "-q", "-D", CAPTURE_SIDE, "-f", "S16_LE", "-r", "48000", "-c", "2",
                            "-t", "wav", path], name + ".log")
        try:
            s.wait_for(capturing, "arecord to capture the card's other side", timeout=SLOW)
            on = press()
            recorded = size_of(path)
            s.wait_for(lambda: size_of(path) >= recorded + RECORDED_BYTES,
                       "a second more in %s than its %d bytes at the note-on" % (path, recorded), timeout=SLOW)
            release(on)
        finally:
            stop_process(recorder)
        return wav_levels(path)[0]

    def assert_sounds(self, peak, what):
        # The emulated machine drops many blocks, so the loudest moment is measured, not the mean.
        self.assertGreater(peak, SOUND, "%s: silence at the card's other side (peak %.5f)" % (what, peak))

    # (alsa-lib's configuration, what ALSA's "default" is, the period the card runs at or None).
    # This machine's card 0 is snd-virmidi's, which has no sound: under the stock configuration
    # "default" names it and cannot open, so the framework does not list it and opens the first
    # output it lists, the card's own device, where the host's 256-frame blocks are the card's
    # periods. Named as the default card, the loopback is what "default" plays into, through the
    # card's mixing (dmix), whose periods are its own.
    DEFAULTS = (
        ("stock", "", 256),
        ("the card as the default", "defaults.pcm.card Loopback\ndefaults.ctl.card Loopback\n", None),
    )

    def test_with_no_setup_and_no_jack_server_the_lone_card_plays_by_itself_at_every_start(self):
        for config, addition, period in self.DEFAULTS:
            s = self.start(addition)
            for start in ("first start", "next start"):
                what = "%s configuration, %s" % (config, start)
                # The host asks the framework's default ALSA output for 48 kHz and 256 frames.
                main = self.start_host(s, block=256)
                params = s.wait_for(playback_params, "the host to play into the card", timeout=SLOW)
                self.assertEqual(params["rate"], "48000", what)
                if period is not None:
                    self.assertEqual(params["period_size"], str(period), what)

                s.click(main, *KEYBOARD_BUTTON)
                keyboard = s.wait_host_window(lambda name, g: name == "" and g.size() == KEYBOARD_SIZE,
                                              "the keyboard window", timeout=SLOW)
                s.wait_focus(keyboard, timeout=SLOW)

                def press():
                    mark = len(s.probe_lines())
                    s.key_down("a")
                    return s.wait_probe(note_on(48), timeout=SLOW, after=mark)[0]

                def release(on):
                    s.key_up("a")
                    s.wait_probe(note_off(48), timeout=SLOW, after=on)
                self.assert_sounds(self.record_note(s, what.replace(" ", "-") + ".wav", press, release), what)

                self.assertEqual(s.quit(timeout=SLOW), 0)
                # The framework's own choice is not saved: the next start chooses again.
                self.assertIsNone(s.audio_setup(), s.settings_text())
            s.close()

    def test_the_card_plays_a_keyboard_at_each_buffer_size_offered_and_the_size_comes_back(self):
        s = self.start()
        keys = Keyboard(s, KEYS)
        self.keyboards.append(keys)
        # Each size from a saved setup, the smallest also at the next start from what the host saved.
        for size, start in ((64, "saved"), (64, "next start"), (128, "saved"), (256, "saved"), (512, "saved"),
                            (1024, "saved")):
            what = "%d frames, %s" % (size, start)
            if start == "saved":
                s.write_settings(card_setup(size, keys))
            self.start_host(s, block=size)
            params = s.wait_for(playback_params, "the host to play into the card", timeout=SLOW)
            self.assertEqual((params["rate"], params["period_size"]), ("48000", str(size)), what)

            def press():
                mark = len(s.probe_lines())
                keys.send("90 3c 64")
                return s.wait_probe(note_on(60), timeout=SLOW, after=mark)[0]

            def release(on):
                keys.send("80 3c 00")
                s.wait_probe(note_off(60), timeout=SLOW, after=on)
            self.assert_sounds(self.record_note(s, what.replace(" ", "-").replace(",", "") + ".wav", press, release),
                               what)

            self.assertEqual(s.quit(timeout=SLOW), 0)
            setup = s.audio_setup()
            self.assertIsNotNone(setup, s.settings_text())
            # The framework leaves the size out where it is the device's default, 512.
            self.assertEqual((setup.get("deviceType"), setup.get("audioOutputDeviceName"),
                              setup.get("audioDeviceRate"), setup.get("audioDeviceBufferSize", "512")),
                             ("ALSA", CARD_DEVICE, "48000.0", str(size)), what)

if __name__ == "__main__":
    unittest.main()
