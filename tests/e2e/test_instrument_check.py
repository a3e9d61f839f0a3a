# SPDX-License-Identifier: GPL-3.0-or-later
"""The instrument check program, which tries the instrument in a process of its own before the host
loads it, is as kind a host as the host: an instrument that asks its host every request, when it
is opened, resumed and when its editor opens, gets the same answer from both. An installation
whose check program is missing says so, instead of silently loading instruments unchecked. An
instrument that takes half a minute to open, or starts a helper process, is played, not refused;
and one that passed and has not changed is not tried again, unless a host ended with it loaded."""

import os
import shutil
import signal
import unittest

from fenlow_e2e import JACK_SETUP, MAIN_WINDOW_PATTERN, WINDOW_WITH_STANDIN_EDITOR, Abort, HostSession, HostTestCase

NOTICE_HEIGHT = 24

# 30 s of loading in the check, again in the host, in a sanitized build on a loaded machine.
SLOW_LOAD_TIMEOUT = 240


def helper_pids(s):
    """The helper processes the stand-in started, in the check and in the host."""
    pids = []
    for path in (s.probe_path + ".check.helpers", s.probe_path + ".helpers"):
        try:
            with open(path, encoding="utf-8") as f:
                pids += [int(line) for line in f if line.strip()]
        except FileNotFoundError:
            pass
    return pids


def wait_played(s, main, timeout):
    """Waits for the instrument's editor; a refusal fails at once."""
    def shown():
        if "Couldn't create plugin" in s.host_stderr():
            raise Abort("the instrument was refused")
        return s.geometry(main).size() == WINDOW_WITH_STANDIN_EDITOR
    s.wait_for(shown, "the instrument's editor", timeout=timeout)


def end_helpers(s):
    for pid in helper_pids(s):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

# The device at the rate and block size the instrument is created with, so that the answers that
# follow the device (rate, block size) are the same in the host and in the check.
JACK_SETUP_44100 = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<PROPERTIES>\n'
                    '  <VALUE name="audioSetup">\n'
                    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
                    ' audioDeviceRate="44100.0" audioDeviceBufferSize="512"/>\n'
                    '  </VALUE>\n'
                    '</PROPERTIES>\n')

# When the instrument asks: opened before the framework attaches its instance to it, opened again
# after, resumed to play, and its editor opened.
MOMENTS = ("open1", "open2", "resume", "editor")

# Every request of the interface, as the instrument names them (standin/Source/HostRequests.cpp),
# and the strings it asks the host whether it can do.
REQUESTS = (
    "Automate", "Version", "CurrentId", "Idle", "PinConnected input 0", "PinConnected output 0",
    "PinConnected output 2", "WantMidi", "GetTime", "ProcessEvents", "SetTime", "TempoAt",
    "GetNumAutomatableParameters", "GetParameterQuantization", "IOChanged", "NeedIdle", "SizeWindow",
    "GetSampleRate", "GetBlockSize", "GetInputLatency", "GetOutputLatency", "GetPreviousPlug", "GetNextPlug",
    "WillReplaceOrAccumulate", "GetCurrentProcessLevel", "GetAutomationState", "OfflineStart", "OfflineRead",
    "OfflineWrite", "OfflineGetCurrentPass", "OfflineGetCurrentMetaPass", "SetOutputSampleRate",
    "GetOutputSpeakerArrangement", "GetVendorString", "GetProductString", "GetVendorVersion", "VendorSpecific",
    "SetIcon", "GetLanguage", "OpenWindow", "CloseWindow", "GetDirectory", "UpdateDisplay", "BeginEdit",
    "EndEdit", "Unassigned 5", "Beyond the last 45",
) + tuple("CanDo " + what for what in (
    "supplyIdle", "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
    "receiveVstMidiEvent", "supportShell", "sizeWindow", "shellCategory", "startStopProcess", "acceptIOChanges",
    "sendVstMidiEventFlagIsRealtime", "reportConnectionChanges", "offline", "openFileSelector",
    "closeFileSelector", "editFile", "asyncProcessing", "unknownToEveryone"))


def read_answers(path):
    """{(moment, request): answer} from a requests file; the first answer of each, as an instrument
    resumed more than once asks again."""
    answers = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                head, _, answer = line.rstrip("\n").partition(" answer=")
                moment, _, request = head.partition(" ")
                answers.setdefault((moment, request), answer)
    except FileNotFoundError:
        pass
    return answers


class InstrumentCheckTest(HostTestCase):
    def test_the_check_answers_every_request_as_the_host_does(self):
        s = self.open_session(jack=True, rate=44100, period=512)
        s.write_settings(JACK_SETUP_44100)
        s.install_plugin("FenlowStandInAsksHost.so")
        s.start_host()
        s.wait_instrument_shown(s.wait_window(MAIN_WINDOW_PATTERN))

        host_file, check_file = s.probe_path + ".requests", s.probe_path + ".check.requests"
        every = {(moment, request) for moment in MOMENTS for request in REQUESTS}
        s.wait_for(lambda: every <= read_answers(host_file).keys(), "the instrument's requests in the host")
        host, check = read_answers(host_file), read_answers(check_file)

        for moment in MOMENTS:
            for request in REQUESTS:
                with self.subTest(moment=moment, request=request):
                    self.assertIn((moment, request), check, "the check never let the instrument ask")
                    self.assertEqual(check[(moment, request)], host[(moment, request)])

        # The answers an instrument relies on, pinned, so that both cannot drift together.
        plugin_folder = '"%s"' % os.path.dirname(s.plugin_path)
        for moment, request, answer in (("open1", "GetDirectory", "0"), ("open2", "GetDirectory", plugin_folder),
                                        ("resume", "GetDirectory", plugin_folder), ("open1", "Version", "2400"),
                                        ("resume", "GetProductString", '1 "FenlowHost"'),
                                        ("resume", "GetTime", "set"), ("resume", "GetSampleRate", "44100"),
                                        ("editor", "CanDo sizeWindow", "1"), ("editor", "CanDo offline", "0")):
            with self.subTest(moment=moment, request=request):
                self.assertEqual(host[(moment, request)], answer)
        self.assertEqual(s.quit(), 0)

    def test_a_missing_check_program_is_said_in_the_window_and_once_on_standard_error_and_the_instrument_still_loads(self):
        s = self.open_session(jack=True)
        # The host alone in a folder of its own: nothing beside it.
        alone = os.path.join(s.dir, "bin", "FenlowHost")
        os.makedirs(os.path.dirname(alone))
        shutil.copy2(s.host_binary, alone)
        s.host_binary = alone
        s.install_plugin("FenlowStandIn.so")
        s.start_host()
        # The editor, with the strip that says so above it.
        main = s.wait_window(MAIN_WINDOW_PATTERN)
        s.wait_geometry(main, lambda g: g.size() == (WINDOW_WITH_STANDIN_EDITOR[0],
                                                     WINDOW_WITH_STANDIN_EDITOR[1] + NOTICE_HEIGHT),
                        "the instrument's editor under the strip")
        s.wait_probe(r"prepare rate=\d+ block=\d+")
        self.assertEqual(s.quit(), 0)

        said = [line for line in s.host_stderr().splitlines() if "instrument check program" in line]
        self.assertEqual(len(said), 1, s.host_stderr())
        self.assertIn(os.path.join(os.path.dirname(alone), "FenlowInstrumentCheck") + " is missing", said[0])


    def test_an_instrument_slow_to_open_or_starting_a_helper_process_is_played(self):
        for plugin in ("FenlowStandInStartsHelper.so", "FenlowStandInLoads30s.so"):
            with self.subTest(plugin=plugin), HostSession(jack=True, label="played-" + plugin) as s:
                try:
                    s.write_settings(JACK_SETUP)
                    s.install_plugin(plugin)
                    s.start_host()
                    wait_played(s, s.wait_window(MAIN_WINDOW_PATTERN), SLOW_LOAD_TIMEOUT)

                    if plugin == "FenlowStandInStartsHelper.so":
                        # The check's helper still runs: the verdict did not wait for it, and it
                        # holds nothing of the check's report pipe.
                        with open(s.probe_path + ".check.helpers", encoding="utf-8") as f:
                            helper = int(f.read().split()[0])
                        os.kill(helper, 0)
                        self.assertFalse(os.path.exists("/proc/%d/fd/3" % helper),
                                         "the helper holds the check's report descriptor")
                    self.assertEqual(s.quit(), 0)
                finally:
                    end_helpers(s)

    def test_an_unchanged_instrument_that_passed_is_not_tried_again_unless_the_host_ended_with_it_loaded(self):
        s = self.open_session(jack=True)
        s.write_settings(JACK_SETUP)
        s.install_plugin("FenlowStandIn.so")
        trial = s.probe_path + ".check"

        def start(tried, why):
            if os.path.exists(trial):
                os.remove(trial)
            s.start_host()
            s.wait_instrument_shown(s.wait_window(MAIN_WINDOW_PATTERN))
            self.assertEqual(os.path.exists(trial), tried, why)

        start(True, "the first start tries it")
        self.assertEqual(s.quit(), 0)
        start(False, "unchanged, it is not tried again")
        self.assertEqual(s.quit(), 0)

        later = os.stat(s.plugin_path).st_mtime + 2
        os.utime(s.plugin_path, (later, later))
        start(True, "a new modification time is a changed instrument")
        self.assertEqual(s.quit(), 0)

        start(False, "unchanged again")
        s.host.kill()
        self.assertEqual(s.host_exit_code(), -signal.SIGKILL)
        start(True, "the host ended with it loaded")
        self.assertEqual(s.quit(), 0)
        start(False, "after a clean end, trusted again")
        self.assertEqual(s.quit(), 0)

        self.assertEqual(list(s.read_settings().keys()), ["audioSetup"], s.settings_text())


if __name__ == "__main__":
    unittest.main()
