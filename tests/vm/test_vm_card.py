# SPDX-License-Identifier: GPL-3.0-or-later
"""Sound cards as a player without a sound server has them, with the real host on the kernel's
sound system. Runs inside the emulated machine (run-in-vm.sh), whose only sound card is the
loopback (snd-aloop): what is played into its first device comes out of its second, where arecord
takes it. One case plugs in QEMU's USB audio interface, and pulls it out and back, through QEMU's
monitor. ALSA reads its own stock configuration, none of this machine's additions (sound servers'
plug-ins, a changed default)."""

import array
import os
import re
import subprocess
import sys
import time
import unittest

from e2e_probe import note_off, note_on, prepared, strip_lines
from e2e_processes import stop_process, wait_until
from fenlow_e2e import KEYBOARD_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN, WATCHED_DIALOGS, wav_levels
from test_vm_midi import KEYS, SLOW, Keyboard

CARD = "/proc/asound/Loopback"
# Where the host plays (first device, first subdevice) and where that comes out again.
PLAYBACK_PARAMS = CARD + "/pcm0p/sub0/hw_params"
CAPTURE_SIDE = "plughw:CARD=Loopback,DEV=1,SUBDEV=0"
# The card's first device as the framework lists it: the device itself, no conversions. Both of
# the card's devices have that description, so the framework numbers them.
CARD_DEVICE = "Loopback, Loopback PCM; Direct hardware device without any conversions (1)"
KEYBOARD_SIZE = (420, 50)
# QEMU's USB audio interface: 48 kHz stereo into the guest, written outside to a WAV file at the
# audio back-end's own 44.1 kHz, 16-bit stereo.
USB_DEVICE = "QEMU USB Audio, USB Audio; Direct hardware device without any conversions"
USB_PLUG_IN = "device_add usb-audio,id=usb-audio,audiodev=usbsound,bus=xhci.0"
USB_PULL_OUT = "device_del usb-audio"
USB_WAV_BYTES_PER_SECOND = 44100 * 2 * 2
RECORDED_BYTES = 48000 * 2 * 2
# The stand-in's note starts at about a fifth of full scale.
SOUND = 0.02


def stock_alsa_config():
    """alsa-lib's own configuration without the hook that loads the machine's and the user's
    files."""
    with open("/usr/share/alsa/alsa.conf", encoding="utf-8") as f:
        text = f.read()
    without_hook, found = re.subn(r"^@hooks \[.*?^\]\n", "", text, count=1, flags=re.S | re.M)
    if not found:
        raise AssertionError("alsa.conf has no top-level @hooks block to leave out")
    return without_hook


def card_setup(buffer_size, keyboard=None, device=CARD_DEVICE):
    midi = '<MIDIINPUT name="%s" identifier="%s"/>' % (KEYS, keyboard.identifier) if keyboard else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
            '    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="%s" audioInputDeviceName=""'
            ' audioDeviceRate="48000.0" audioDeviceBufferSize="%d">%s</DEVICESETUP>\n'
            '  </VALUE>\n</PROPERTIES>\n' % (device, buffer_size, midi))


def monitor(command):
    """Has QEMU's monitor, outside the machine, run `command`; returns its answer."""
    exchange = os.environ["FENLOW_VM_EXCHANGE"]
    name = os.path.join(exchange, "monitor-%d" % time.monotonic_ns())
    with open(name + ".part", "w", encoding="utf-8") as f:
        f.write(command + "\n")
    os.rename(name + ".part", name + ".request")
    wait_until(lambda: os.path.exists(name + ".reply"), "QEMU's monitor to answer %r" % command,
               lambda message: message, timeout=SLOW, interval=0.2)
    with open(name + ".reply", encoding="utf-8") as f:
        return f.read()


def usb_cards():
    """The USB interface's cards: a card pulled out while still held open stays listed until it is
    let go, and the interface plugged back meanwhile comes under another number."""
    with open("/proc/asound/cards", encoding="utf-8") as f:
        return ["/proc/asound/card" + n for n in re.findall(r"^ *(\d+) \[.*QEMU USB Audio$", f.read(), re.M)]


def usb_card_plays():
    for card in usb_cards():
        try:
            with open(card + "/pcm0p/sub0/status", encoding="utf-8") as f:
                if "state: RUNNING" in f.read():
                    return True
        except FileNotFoundError:
            pass
    return False


def peak16(raw):
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return max((abs(x) for x in samples), default=0) / 32768.0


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
        s.wait_probe(prepared(48000, block), timeout=SLOW, after=mark)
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

    # (configuration, what is added to alsa-lib's own, the period the card runs at or None).
    # This machine's card 0 is snd-virmidi's, which has no sound: under the stock configuration
    # "default" names it and cannot open, so the framework does not list it and opens the first
    # output it lists, the card's own device, where the host's 256-frame blocks are the card's
    # periods. Named as the default card, the loopback is what "default" plays into, through the
    # card's mixing (dmix), whose periods are its own.
    DEFAULTS = (
        ("stock", "", 256),
        # By number, as alsa.conf declares it (a name there breaks the whole configuration): the
        # loopback is the machine's second card, after snd-virmidi's.
        ("the card as the default", "defaults.pcm.card 1\ndefaults.ctl.card 1\n", None),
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

    def pull_out_usb_card(self):
        """Leaves the machine with the loopback as its only card, for the cases that follow."""
        if usb_cards():
            monitor(USB_PULL_OUT)
        wait_until(lambda: not usb_cards(), "the USB interface to be pulled out", lambda message: message,
                   timeout=SLOW, interval=0.2)

    def test_a_usb_interface_pulled_out_while_playing_shows_the_strip_and_plays_again_when_plugged_back(self):
        if "FENLOW_VM_EXCHANGE" not in os.environ:
            self.skipTest("needs QEMU's monitor: run inside tests/vm/run-in-vm.sh")
        s = self.start()
        monitor(USB_PLUG_IN)
        self.addCleanup(self.pull_out_usb_card)
        s.wait_for(usb_cards, "the USB interface to be plugged in", timeout=SLOW)
        s.write_settings(card_setup(256, device=USB_DEVICE))
        main = self.start_host(s, block=256)
        s.wait_for(usb_card_plays, "the host to play into the USB interface", timeout=SLOW)

        lines_playing = strip_lines(s, main)
        monitor(USB_PULL_OUT)
        s.wait_for(lambda: strip_lines(s, main) > lines_playing, "the lost-device line in the strip", timeout=SLOW)
        s.save_screenshot(label="usb-interface-pulled-out")
        self.assertTrue(s.host_running())

        # Plugged back: the host opens it again by itself, and the instrument sounds through it.
        mark = len(s.probe_lines())
        lines_waiting = strip_lines(s, main)
        before = usb_cards()
        monitor(USB_PLUG_IN)
        s.wait_for(lambda: usb_cards() != before, "the USB interface to be plugged back", timeout=SLOW)
        with open("/proc/asound/cards", encoding="utf-8") as f:
            cards = f.read()
        names = subprocess.run(["aplay", "-L"], capture_output=True, text=True, env=s.tool_env()).stdout
        self.assertIn("QEMU USB Audio, USB Audio", names, cards)
        s.wait_probe(prepared(48000, 256), timeout=SLOW, after=mark)
        s.wait_for(usb_card_plays, "the host to play into the USB interface again", timeout=SLOW)
        s.wait_for(lambda: strip_lines(s, main) < lines_waiting, "the lost-device line to go", timeout=SLOW)

        s.click(main, *KEYBOARD_BUTTON)
        keyboard = s.wait_host_window(lambda name, g: name == "" and g.size() == KEYBOARD_SIZE,
                                      "the keyboard window", timeout=SLOW)
        s.wait_focus(keyboard, timeout=SLOW)
        played = os.path.join(os.environ["FENLOW_VM_EXCHANGE"], "usb-audio.wav")
        mark = len(s.probe_lines())
        s.key_down("a")
        try:
            s.wait_probe(note_on(48), timeout=SLOW, after=mark)
            at_note_on = size_of(played)
            s.wait_for(lambda: size_of(played) >= at_note_on + USB_WAV_BYTES_PER_SECOND,
                       "a second more of what the USB interface played", timeout=SLOW)
            with open(played, "rb") as f:
                f.seek(at_note_on)
                level = peak16(f.read(USB_WAV_BYTES_PER_SECOND))
        finally:
            s.key_up("a")
        self.assert_sounds(level, "the USB interface plugged back")

        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(s.audio_setup().get("audioOutputDeviceName"), USB_DEVICE, s.settings_text())


if __name__ == "__main__":
    unittest.main()
