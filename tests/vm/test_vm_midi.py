# SPDX-License-Identifier: GPL-3.0-or-later
"""MIDI keyboards as a player plugs them in and pulls them out, with the real host on the kernel's
sequencer. Runs inside the emulated machine (run-in-vm.sh): the sequencer there is real, and a
stand-in keyboard (fenlow_standin_keyboard) is a sequencer client with a source port that goes
away when the keyboard leaves. The machine runs many times slower than a real one, so every wait
is long; the host's own delay (it reacts to the sequencer's announcements, not to a timer) is
shown by the in-process tests of the mechanism."""

import os
import re
import subprocess
import time
import unittest

from fenlow_e2e import OPTIONS_BUTTON, HostTestCase, MAIN_WINDOW_PATTERN

SLOW = 180.0
PREPARED = "prepare rate=48000 block=512"
KEYS = "Stand-in Keys"
# ALSA's own configuration names no sequencer; the session's names the kernel's.
SEQUENCER_ONLY = "seq.default { type hw }\n"
# The untitled device dialog "Options" opens: its content and the frame around it.
DEVICE_DIALOG_SIZE = (389 + 2, 438 + 28)
DEVICE_DIALOG_CONTENT = (1, 27, 389, 438)


def setup_with_inputs(*inputs):
    midi = "".join('<MIDIINPUT name="%s" identifier="%s"/>' % i for i in inputs)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
            '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
            ' audioDeviceRate="48000.0" audioDeviceBufferSize="512">%s</DEVICESETUP>\n'
            '  </VALUE>\n</PROPERTIES>\n' % midi)


def note_on(note):
    return r"midi frame=\d+ status=0x90 data1=%d data2=[1-9]\d*" % note


def note_off(note):
    return r"midi frame=\d+ status=0x80 data1=%d data2=\d+" % note


class Keyboard:
    """A stand-in keyboard, plugged in while it runs."""

    def __init__(self, session, port_name, client_name=None):
        argv = [os.environ["FENLOW_STANDIN_KEYBOARD"], port_name] + ([client_name] if client_name else [])
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=session.tool_env(), start_new_session=True)
        ready = self.process.stdout.readline()
        match = re.fullmatch(r"ready (\d+):(\d+)\n", ready)
        if not match:
            raise AssertionError("the stand-in keyboard did not start: %r" % ready)
        self.identifier = "%s-%s" % match.groups()

    def send(self, *lines):
        for line in lines:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            if self.process.stdout.readline() != "sent\n":
                raise AssertionError("the stand-in keyboard could not send %r" % line)

    def subscribed(self):
        """Whether some client (the host) reads from this keyboard's port."""
        client, port = self.identifier.split("-")
        with open("/proc/asound/seq/clients", encoding="utf-8") as f:
            text = f.read()
        block = re.search(r"^Client +%s :.*?(?=^Client |\Z)" % client, text, re.S | re.M)
        ports = re.split(r"^  Port +", block.group(0), flags=re.M) if block else []
        return any(p.startswith(port + " ") and "Connecting To:" in p for p in ports)

    def unplug(self):
        self.process.stdin.close()
        self.process.wait(timeout=SLOW)
        self.process.stdout.close()


class MidiKeyboardsOnTheSequencer(HostTestCase):
    def setUp(self):
        if not os.path.exists("/dev/snd/seq"):
            self.skipTest("needs the kernel's sequencer: run inside tests/vm/run-in-vm.sh")
        self.keyboards = []
        self.addCleanup(self.unplug_all)

    def unplug_all(self):
        for k in self.keyboards:
            if k.process.poll() is None:
                k.process.kill()
                k.process.wait()
            for stream in (k.process.stdin, k.process.stdout):
                if not stream.closed:
                    stream.close()

    def plug_in(self, s, port_name, client_name=None, host_opens=None):
        """A keyboard plugged in; with `host_opens`, once the running host has opened it (what
        a keyboard sends before that is lost, as with a real one)."""
        keyboard = Keyboard(s, port_name, client_name)
        self.keyboards.append(keyboard)
        if host_opens:
            s.wait_for(keyboard.subscribed, "the host to open %s" % port_name, timeout=SLOW)
        return keyboard

    def start(self, settings):
        s = self.open_session(jack=True, rate=48000, period=512)
        s.use_alsa_config(SEQUENCER_ONLY)
        s.install_plugin("FenlowStandIn.so")
        s.write_settings(settings)
        return s

    def start_host(self, s):
        mark = len(s.probe_lines())
        s.start_host()
        main = s.wait_window(MAIN_WINDOW_PATTERN, timeout=SLOW)
        s.wait_probe(PREPARED, timeout=SLOW, after=mark)
        return main

    def saved_inputs(self, s):
        return re.findall(r'<MIDIINPUT name="([^"]*)" identifier="([^"]*)"', s.settings_text())

    def plays(self, s, keyboard, note):
        mark = len(s.probe_lines())
        keyboard.send("90 %02x 64" % note, "80 %02x 00" % note)
        on, _ = s.wait_probe(note_on(note), timeout=SLOW, after=mark)
        s.wait_probe(note_off(note), timeout=SLOW, after=on)

    def test_a_ticked_keyboard_switched_on_after_start_plays_and_stays_ticked(self):
        s = self.start(setup_with_inputs((KEYS, "130-0")))
        self.start_host(s)

        # Never ticked: plugged in, it is not opened, and it is not saved.
        stranger = self.plug_in(s, "Other Keys")
        keys = self.plug_in(s, KEYS, host_opens=True)
        self.assertFalse(stranger.subscribed(), "a keyboard never ticked was opened")
        self.plays(s, keys, 60)
        mark = len(s.probe_lines())
        stranger.send("90 3e 64")
        self.plays(s, keys, 61)
        self.assertFalse([l for l in s.probe_lines()[mark:] if re.fullmatch(note_on(0x3e), l)],
                         "a keyboard never ticked was played")

        keys.unplug()
        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(self.saved_inputs(s), [(KEYS, keys.identifier)])

        # Quit without it, start with it: it plays; and it is saved once.
        self.start_host(s)
        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(self.saved_inputs(s), [(KEYS, keys.identifier)])
        keys = self.plug_in(s, KEYS)
        self.start_host(s)
        self.plays(s, keys, 62)
        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(self.saved_inputs(s), [(KEYS, keys.identifier)])

    def test_a_keyboard_pulled_out_with_keys_down_releases_them_and_plays_again_when_back(self):
        s = self.start(setup_with_inputs((KEYS, "128-0")))
        keys = self.plug_in(s, KEYS)
        self.start_host(s)
        self.plays(s, keys, 60)

        mark = len(s.probe_lines())
        keys.send("b0 40 7f", "90 30 64", "90 34 64")
        s.wait_probe(note_on(0x34), timeout=SLOW, after=mark)
        mark = len(s.probe_lines())
        keys.unplug()
        s.wait_probe(note_off(0x30), timeout=SLOW, after=mark)
        s.wait_probe(note_off(0x34), timeout=SLOW, after=mark)
        s.wait_probe(r"midi frame=\d+ status=0xb0 data1=64 data2=0", timeout=SLOW, after=mark)

        # Back under new numbers: another client took the old ones first.
        squatter = self.plug_in(s, "Squatter")
        keys = self.plug_in(s, KEYS, host_opens=True)
        self.assertNotEqual(keys.identifier, squatter.identifier)
        self.plays(s, keys, 64)
        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(self.saved_inputs(s), [(KEYS, keys.identifier)])

    def played_since(self, s, mark):
        """What the instrument was given since `mark`, without the sample positions."""
        lines = [re.sub(r"frame=\d+ ", "", l) for l in s.probe_lines()[mark:] if l.startswith(("midi ", "sysex "))]
        # Program change and channel pressure have one data byte; the event's third byte means nothing.
        return [re.sub(r"(status=0x[cd]. data1=\d+) data2=\d+", r"\1", l) for l in lines]

    def test_a_ticked_keyboard_plays_each_message_once_in_order(self):
        s = self.start(setup_with_inputs((KEYS, "128-0")))
        keys = self.plug_in(s, KEYS)
        self.start_host(s)
        self.plays(s, keys, 60)

        mark = len(s.probe_lines())
        keys.send("90 3c 64", "b0 40 7f", "fe", "e0 00 50", "d0 30", "c0 05", "fe",
                  "f0 7d 01 02 03 f7", "sysex 1024", "sysex 61440", "80 3c 00", "b0 40 00", "90 3d 64")
        s.wait_probe(note_on(0x3d), timeout=SLOW, after=mark)
        self.assertEqual(self.played_since(s, mark), [
            "midi status=0x90 data1=60 data2=100", "midi status=0xb0 data1=64 data2=127",
            "midi status=0xe0 data1=0 data2=80", "midi status=0xd0 data1=48", "midi status=0xc0 data1=5",
            "sysex bytes=6", "sysex bytes=1024", "sysex bytes=61440",
            "midi status=0x80 data1=60 data2=0", "midi status=0xb0 data1=64 data2=0",
            "midi status=0x90 data1=61 data2=100"])

    def test_two_keyboards_at_once_a_client_and_a_raw_midi_port_each_play_once(self):
        virmidi = self.virmidi_port()
        s = self.start(setup_with_inputs((KEYS, "128-0"), virmidi))
        keys = self.plug_in(s, KEYS)
        self.start_host(s)
        self.plays(s, keys, 60)

        mark = len(s.probe_lines())
        with open("/dev/snd/midiC0D0", "wb", buffering=0) as raw:
            raw.write(bytes([0x90, 0x40, 0x64]))
            keys.send("90 41 64")
            raw.write(bytes([0x80, 0x40, 0x00]))
            keys.send("80 41 00")
        s.wait_probe(note_off(0x40), timeout=SLOW, after=mark)
        s.wait_probe(note_off(0x41), timeout=SLOW, after=mark)
        self.plays(s, keys, 62)   # anything late has arrived by now
        played = self.played_since(s, mark)
        for line in ("midi status=0x90 data1=64 data2=100", "midi status=0x80 data1=64 data2=0",
                     "midi status=0x90 data1=65 data2=100", "midi status=0x80 data1=65 data2=0"):
            self.assertEqual(played.count(line), 1, "%s in %s" % (line, played))

    def test_notes_keep_their_place_in_the_block_on_a_machine_up_for_49_8_days(self):
        # The framework's input stamps with a 32-bit millisecond counter, which has wrapped by then;
        # a host that placed notes by those stamps put nearly every one at a block's first or last
        # frame. Started in a time namespace whose monotonic clock is 49.8 days on, the host places
        # notes by their arrival: twelve notes sent about 137 ms apart (the machine's timing is not
        # real, so the spacing is not asserted) land at frames spread over the block.
        s = self.start(setup_with_inputs((KEYS, "128-0")))
        keys = self.plug_in(s, KEYS)
        s.host_command_prefix = ["unshare", "--fork", "--kill-child", "--time",
                                 "--monotonic", str(int(49.8 * 86400))]
        self.start_host(s)
        self.plays(s, keys, 60)

        mark = len(s.probe_lines())
        notes = range(0x40, 0x4c)
        for note in notes:
            keys.send("90 %02x 64" % note)
            time.sleep(0.137)  # pacing the keyboard, as a player's hand does; no fact is awaited
        s.wait_probe(note_on(notes[-1]), timeout=SLOW, after=mark)
        frames = [int(re.match(r"midi frame=(\d+) ", l).group(1)) for l in s.probe_lines()[mark:]
                  if any(re.fullmatch(note_on(n), l) for n in notes)]
        self.assertEqual(len(frames), len(notes), frames)
        at_edges = [f for f in frames if f in (0, 511)]
        self.assertLessEqual(len(at_edges), 2, "notes at a block's first or last frame: %s" % frames)
        self.assertGreaterEqual(len(set(frames)), 9, "notes at few frames: %s" % frames)
        self.assertEqual(s.quit(timeout=SLOW), 0)

    def virmidi_port(self):
        """The name and identifier of snd-virmidi's first sequencer port."""
        with open("/proc/asound/seq/clients", encoding="utf-8") as f:
            text = f.read()
        client = re.search(r'Client +(\d+) : "Virtual Raw MIDI 0-0".*?\n +Port +(\d+) : "([^"]+)"', text, re.S)
        self.assertIsNotNone(client, text)
        return client.group(3), "%s-%s" % (client.group(1), client.group(2))

    def test_a_saved_keyboard_plays_at_the_next_start_also_under_new_numbers(self):
        s = self.start(setup_with_inputs())
        keys = self.plug_in(s, KEYS)
        s.write_settings(setup_with_inputs((KEYS, keys.identifier)))
        self.start_host(s)
        self.plays(s, keys, 60)
        self.assertEqual(s.quit(timeout=SLOW), 0)

        # Another client takes the keyboard's numbers before it is plugged in again.
        keys.unplug()
        squatter = self.plug_in(s, "Squatter")
        self.assertEqual(squatter.identifier.split("-")[0], keys.identifier.split("-")[0])
        keys = self.plug_in(s, KEYS)
        self.start_host(s)
        self.plays(s, keys, 61)
        mark = len(s.probe_lines())
        squatter.send("90 3f 64")
        self.plays(s, keys, 62)
        self.assertFalse([l for l in self.played_since(s, mark) if "data1=63" in l], "the squatter was played")
        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(self.saved_inputs(s), [(KEYS, keys.identifier)])

    def dialog_content(self, s, dialog):
        """The device dialog's pixels, once two screenshots in a row agree."""
        g = s.geometry(dialog)
        x, y, width, height = DEVICE_DIALOG_CONTENT
        last = {}

        def settled():
            img = s.screenshot()
            pixels = b"".join(img.row(g.x + x, g.y + y + row, width) for row in range(height))
            agreed = pixels == last.get("pixels")
            last["pixels"] = pixels
            return pixels if agreed else None
        return s.wait_for(settled, "the device dialog to stay the same for two screenshots", timeout=SLOW)

    def wait_dialog(self, s, dialog, same, as_opened, what):
        s.wait_for(lambda: (self.dialog_content(s, dialog) == as_opened) == same, what, timeout=SLOW)
        s.save_screenshot(label=what.replace(" ", "-"))

    def test_options_open_while_keyboards_come_and_go_lists_them_and_keeps_their_ticks(self):
        s = self.start(setup_with_inputs((KEYS, "128-0")))
        keys = self.plug_in(s, KEYS)
        main = self.start_host(s)
        s.wait_for(keys.subscribed, "the host to open %s" % KEYS, timeout=SLOW)
        s.click(main, *OPTIONS_BUTTON)
        dialog = s.wait_host_window(lambda name, g: name == "" and g.size() == DEVICE_DIALOG_SIZE,
                                    "the device dialog", timeout=SLOW)
        as_opened = self.dialog_content(s, dialog)

        # A keyboard never ticked comes and goes: listed, not opened, and the list is as it was.
        other = self.plug_in(s, "Other Keys")
        self.wait_dialog(s, dialog, False, as_opened, "the dialog to list Other Keys")
        self.assertFalse(other.subscribed(), "a keyboard never ticked was opened")
        other.unplug()
        self.wait_dialog(s, dialog, True, as_opened, "the dialog to list the inputs it opened with")

        # The ticked keyboard goes and comes back: its row goes, and comes back ticked as before.
        keys.unplug()
        self.wait_dialog(s, dialog, False, as_opened, "the dialog to drop Stand-in Keys")
        keys = self.plug_in(s, KEYS, host_opens=True)
        self.wait_dialog(s, dialog, True, as_opened, "the dialog to list Stand-in Keys ticked again")

        s.wait_focus(dialog, timeout=SLOW)
        s.key("Escape")
        s.wait_window_gone(dialog, timeout=SLOW)
        self.plays(s, keys, 60)
        self.assertEqual(s.quit(timeout=SLOW), 0)
        self.assertEqual(self.saved_inputs(s), [(KEYS, keys.identifier)])

if __name__ == "__main__":
    unittest.main()
