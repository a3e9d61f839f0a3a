#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's dropouts beside two busy loops: the real binary with the stand-in on each device type
(a JACK dummy server; the host's PipeWire type and ALSA through PipeWire's ALSA plug-in, both on a
private PipeWire desktop with WirePlumber), at 128 and 256 frames, with its audio thread made
real-time and without (FENLOW_NORMAL_PRIORITY_AUDIO=1; on JACK, whose server makes its clients'
threads, a server started with --no-realtime instead of -R). Each run plays for a while, then two
shell loops that never sleep run beside it for `seconds`, then the host quits and the count it
tells on standard error at quit ("N dropouts in M minutes at F frames") is read. Prints a table,
with the audio thread's scheduling as `ps` showed it during the run and the load average.

    bench/measure-dropouts.py <build folder (Release)> [seconds, default 60] [only rows whose
                              label contains this]

Build the FenlowHost and fenlow_standin targets in that folder first. FENLOW_MEASURE_CONFIG names
another build configuration's binary (default Release). Every process started is stopped by its id
(the end-to-end rig's spawn)."""

import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from e2e_processes import spawn, stop_process  # noqa: E402
from fenlow_e2e import HostSession, MAIN_WINDOW_PATTERN  # noqa: E402

PREPARED = r"prepare rate=48000 block=(\d+)"
DROPOUTS = re.compile(r"(\d+) dropouts? in ([\d.]+) minutes at (\d+) frames")

ALSA_THROUGH_PIPEWIRE = """pcm_type.pipewire { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" }
pcm.!default {
    type pipewire
    hint { show on description "Desktop sound" }
}
"""


def setup(device_type, output, frames):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
            '    <DEVICESETUP deviceType="%s" audioOutputDeviceName="%s" audioDeviceRate="48000.0"'
            ' audioDeviceBufferSize="%d"/>\n  </VALUE>\n</PROPERTIES>\n' % (device_type, output, frames))


# label, device type, output, the rig's server, the ALSA configuration
DEVICES = [
    ("JACK dummy", "JACK", "system", "jack", ""),
    ("PipeWire (host's type)", "PipeWire", "Default Output", "pipewire", ""),
    ("ALSA via pipewire-alsa", "ALSA", "Desktop sound", "pipewire", ALSA_THROUGH_PIPEWIRE),
]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Desktop:
    """WirePlumber on a private session bus beside the rig's PipeWire, as a desktop has it."""

    def __init__(self, s):
        self.s = s
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = self.bus.stdout.readline().decode().strip()
        env = s.tool_env()
        env["XDG_CONFIG_HOME"] = s.pipewire_config_home
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.wireplumber = spawn(["wireplumber"], os.path.join(s.dir, "wireplumber.log"), env, s.dir)
        s.wait_for(lambda: "default.audio.sink" in s.run_tool(["pw-metadata", "-n", "default"], check=False),
                   "WirePlumber to choose the default sink")

    def stop(self):
        stop_process(self.wireplumber)
        self.bus.terminate()
        self.bus.wait()
        self.bus.stdout.close()


def start_jack(s, frames, realtime):
    """The run's JACK dummy server: real-time, as JACK is used (its clients' process threads are
    then real-time too), or with no real-time thread at all."""
    priority = ["-R", "-P", "70"] if realtime else ["--no-realtime"]
    s.jackd = s.spawn(["jackd"] + priority + ["-n", s.jack_server_name, "-t", "10000",
                                              "-d", "dummy", "-r", "48000", "-p", str(frames)], "jackd.log")
    s.wait_for(lambda: s.jackd.poll() is None and "system:playback_1" in s.jack_ports(),
               "the JACK server to answer", timeout=60)


def audio_thread_scheduling(s):
    """The scheduling classes of the host's threads that are not plain time-sharing, or "TS" when
    all are; with the switch set, every thread of the host should be TS."""
    listing = s.run_tool(["ps", "-L", "-o", "cls=,rtprio=,comm=", "-p", str(s.host_life_pid())], check=False)
    rows = [line.split(None, 2) for line in listing.splitlines()]
    special = sorted({"%s %s (%s)" % (r[0], r[1], r[2]) for r in rows if len(r) == 3 and r[0] != "TS"})
    return ", ".join(special) or "TS"


def run_one(build, device, frames, realtime, seconds):
    label, device_type, output, server, alsa_config = device
    s = HostSession(jack=False, pipewire=server == "pipewire", period=frames,
                    label="dropouts-%s-%d" % (device_type, frames))
    desktop = None
    loops = []
    try:
        s.open()
        if server == "jack":
            start_jack(s, frames, realtime)
        s.use_alsa_config(alsa_config)
        if server == "pipewire":
            desktop = Desktop(s)
        s.install_plugin("FenlowStandIn.so")
        s.write_settings(setup(device_type, output, frames))
        if not realtime:
            os.environ["FENLOW_NORMAL_PRIORITY_AUDIO"] = "1"
        try:
            s.start_host()
        finally:
            os.environ.pop("FENLOW_NORMAL_PRIORITY_AUDIO", None)
        s.wait_window(MAIN_WINDOW_PATTERN)
        _, line = s.wait_probe(PREPARED, timeout=60)
        prepared = int(re.fullmatch(PREPARED, line).group(1))

        load_before = load_average()
        loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]
        deadline = time.monotonic() + seconds
        scheduling = None
        while time.monotonic() < deadline:
            if scheduling is None:
                scheduling = audio_thread_scheduling(s)
            if not s.host_running():
                raise AssertionError("the host ended during the run")
            time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
        for loop in loops:
            loop.kill()
            loop.wait()
        loops = []
        load_after = load_average()

        status = s.quit(timeout=60)
        told = DROPOUTS.search(s.host_stderr())
        dropouts, minutes = (int(told.group(1)), float(told.group(2))) if told else (0, None)
        return dict(label=label, frames=frames, prepared=prepared, realtime=realtime, dropouts=dropouts,
                    minutes=minutes, scheduling=scheduling, status=status, load="%s -> %s" % (load_before, load_after))
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        failed = sys.exc_info()[0] is not None
        try:
            s.driver.stop(failed=failed)
        finally:
            if desktop is not None:
                desktop.stop()
            s.close(failed=failed)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    os.environ["FENLOW_HOST"] = os.path.join(build, "FenlowHost_artefacts", os.environ.get("FENLOW_MEASURE_CONFIG", "Release"),
                                            "FenlowHost")
    os.environ["FENLOW_PLUGIN_DIR"] = os.path.join(build, "plugins")

    print("Machine: %d cores online; load at the start: %s; %g s per run beside two busy loops"
          % (os.cpu_count(), load_average(), seconds))
    print()
    print("| device | frames | audio thread | dropouts | host played (min) | threads not TS (ps) | load 1/5/15 min, before -> after |")
    print("|---|---:|---|---:|---:|---|---|")
    sys.stdout.flush()
    for device in DEVICES:
        for frames in (128, 256):
            for realtime in (True, False):
                if only not in "%s %d" % (device[0], frames):
                    continue
                r = run_one(build, device, frames, realtime, seconds)
                print("| %s | %d%s | %s | %d | %s | %s | %s |"
                      % (r["label"], r["frames"], "" if r["prepared"] == frames else " (played %d)" % r["prepared"],
                         "real-time" if realtime else "normal (switch)", r["dropouts"],
                         "%.1f" % r["minutes"] if r["minutes"] is not None else "-", r["scheduling"], r["load"]))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
