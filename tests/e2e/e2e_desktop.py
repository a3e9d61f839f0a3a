# SPDX-License-Identifier: GPL-3.0-or-later
"""A PipeWire desktop in a session's rig: the rig's PipeWire (its own runtime folder, a null sink
for a sound card), a private D-Bus session bus and WirePlumber as the session manager, which the
host's own PipeWire device type needs (nothing links a stream to a sink without one). Each
process is stopped by its process group at the end of the test."""

import json
import os
import signal
import subprocess


def stop_process(process):
    """Stops a process started in a session of its own: SIGTERM to its group, SIGKILL after 10 s."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    if process.stdout is not None:
        process.stdout.close()


class PipeWireDesktop:
    """start() (again after stop()) brings PipeWire and WirePlumber up and waits until WirePlumber
    has chosen the default sink; stop() stops both. add_cleanup is the test's addCleanup."""

    def __init__(self, session, add_cleanup):
        self.s = session
        self.add_cleanup = add_cleanup
        self.bus = None
        self.bus_address = None
        self.session_manager = None

    def env(self):
        env = self.s.tool_env()
        env["XDG_CONFIG_HOME"] = self.s.pipewire_config_home
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def start(self):
        s = self.s
        if s.pipewire is None or s.pipewire.poll() is not None:
            s.start_pipewire()
        if self.bus is None:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
            self.add_cleanup(stop_process, self.bus)
            self.bus_address = self.bus.stdout.readline().decode().strip()
        log = open(os.path.join(s.dir, "wireplumber.log"), "ab")
        self.session_manager = subprocess.Popen(["wireplumber"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                env=self.env(), cwd=s.dir, start_new_session=True)
        log.close()
        self.add_cleanup(stop_process, self.session_manager)
        s.wait_for(lambda: "default.audio.sink" in self.metadata(), "WirePlumber to choose the default sink")

    def stop(self):
        stop_process(self.session_manager)
        self.s.stop_pipewire()

    def metadata(self):
        return self.s.run_tool(["pw-metadata", "-n", "default"], check=False)


def host_streams(session, media_class="Stream/Output/Audio"):
    """The properties of every PipeWire playback stream (or, with "Stream/Input/Audio", capture
    stream) the host has made itself (not its JACK clients)."""
    objects = json.loads(session.run_tool(["pw-dump"]) or "[]")
    props = [(o.get("info") or {}).get("props") or {} for o in objects if o.get("type") == "PipeWire:Interface:Node"]
    return [p for p in props if p.get("media.class") == media_class and p.get("node.name") == "FenlowHost"
            and p.get("client.api") != "jack"]
