# SPDX-License-Identifier: GPL-3.0-or-later
"""A PulseAudio desktop in a rig (e2e_rig.py): the sound server with Debian's own configuration
(its package's default.pa and daemon.conf), a null sink standing in for the sound card, a home, a
configuration folder and a runtime folder of its own (the rig's), no autospawn, no D-Bus. Its
sink's thread is real-time where the user may have it (as root here), as Debian's daemon.conf asks:
without it, on a busy machine, the host's stream kept running dry (two runs of five failed). ALSA's "default" is the pulse PCM, as on a desktop. What the sink plays is
recorded from its monitor with parecord. Every process is stopped by its id.

A null sink is not a sound card in one way that matters here: while nothing plays into it, it
wakes only every 2 s, and a stream that connects waits for that wake-up before its first block is
taken (measured: up to 1.98 s), where a card's sink starts at once. So a stream of silence at a
desktop application's latency (pacat) keeps the sink running, as a card's sink would be, at
48000 Hz. Without it (keep_sink_running=False) the sink stands for one that takes a new
stream's first block late.

Debian's pulseaudio package cannot be installed beside PipeWire's ALSA plug-in (pipewire-alsa),
which other tests need: the server is fetched with `apt-get download` into a cache that outlives
the test (FENLOW_PULSEAUDIO_CACHE, in the build tree through CTest) and unpacked there, never
installed. Its client tools (pulseaudio-utils) and ALSA's pulse plug-in (libasound2-plugins) are
installed."""

import glob
import os
import re
import signal
import subprocess

from e2e_processes import JACK_START_TIMEOUT, Abort, forget, stop_process

SINK = "test-output"
SINK_MONITOR = SINK + ".monitor"

# ALSA's pulse plug-in, loaded from where Debian's libasound2-plugins installs it.
PULSE_PCM_PLUGIN = "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so"

# ALSA's default as Debian's /usr/share/alsa/pulse-alsa.conf makes it while PulseAudio runs,
# without the rest of the machine's configuration (nothing else is listed).
ALSA_DEFAULT_THROUGH_PULSE = """pcm_type.pulse { lib "%(plugin)s" }
pcm.!default {
    type pulse
    hint { show on description "%(description)s" }
}
"""
DEFAULT_DESCRIPTION = "Playback/recording through the PulseAudio sound server"

# Below the stall watch's window: a host's stream that asks for less is served within this.
KEEPER_LATENCY_MS = 50

# The pulse client library must never start a server of its own (the user's, or a second one).
CLIENT_CONFIG = "autospawn = no\n"


def unpacked_server():
    """The root of the unpacked pulseaudio package, fetched and unpacked once."""
    cache = os.environ.get("FENLOW_PULSEAUDIO_CACHE", "")
    if not cache:
        raise AssertionError("FENLOW_PULSEAUDIO_CACHE is not set; run through ctest or point it at a folder "
                             "that may hold Debian's pulseaudio package")
    root = os.path.join(cache, "root")
    if os.path.isfile(os.path.join(root, "usr", "bin", "pulseaudio")):
        return root
    os.makedirs(cache, exist_ok=True)
    if not glob.glob(os.path.join(cache, "pulseaudio_*.deb")):
        result = subprocess.run(["apt-get", "download", "pulseaudio"], cwd=cache, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("apt-get download pulseaudio failed:\n%s" % result.stderr)
    subprocess.run(["dpkg-deb", "-x", glob.glob(os.path.join(cache, "pulseaudio_*.deb"))[0], root + ".partial"],
                   check=True)
    os.rename(root + ".partial", root)
    return root


class PulseAudioDesktop:
    """PulseAudio in `rig`: start() (again after stop()), stop(), alsa_config(), record()."""

    def __init__(self, rig, keep_sink_running=True):
        self.rig = rig
        self.keep_sink_running = keep_sink_running
        self.home = os.path.join(rig.dir, "pulse-home")
        self.config_home = os.path.join(rig.dir, "pulse-config")
        self.client_config = os.path.join(self.config_home, "client.conf")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.config_home, exist_ok=True)
        # The tools read it from PULSE_CLIENTCONFIG; the host, as a user's programs do, from its
        # own configuration folder (the host driver's XDG_CONFIG_HOME).
        host_config = os.path.join(rig.home, ".config", "pulse")
        os.makedirs(host_config, exist_ok=True)
        for path in (self.client_config, os.path.join(host_config, "client.conf")):
            with open(path, "w", encoding="utf-8") as f:
                f.write(CLIENT_CONFIG)
        self.server = None
        self.keeper = None

    def alsa_config(self, description=DEFAULT_DESCRIPTION):
        return ALSA_DEFAULT_THROUGH_PULSE % {"plugin": PULSE_PCM_PLUGIN, "description": description}

    def client_env(self, base=None):
        """The environment of a client here (the host's, or the tools'): the rig's runtime folder
        leads to the server; no autospawn."""
        env = dict(base if base is not None else self.rig.tool_env())
        env["PULSE_CLIENTCONFIG"] = self.client_config
        for key in ("PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE"):
            env.pop(key, None)
        return env

    def start(self):
        """Starts the server and waits until it answers with the null sink as its default."""
        if self.server is not None and self.server.poll() is None:
            raise AssertionError("PulseAudio is already running")
        os.makedirs(self.rig.runtime_dir, mode=0o700, exist_ok=True)
        root = unpacked_server()
        modules = glob.glob(os.path.join(root, "usr", "lib", "pulse-*", "modules"))[0]
        # The package's daemon.conf as the user's own: the machine's is not read.
        os.makedirs(os.path.join(self.config_home, "pulse"), exist_ok=True)
        with open(os.path.join(root, "etc", "pulse", "daemon.conf"), "rb") as source, \
                open(os.path.join(self.config_home, "pulse", "daemon.conf"), "wb") as target:
            target.write(source.read())
        env = self.client_env()
        env.pop("DISPLAY", None)
        env["HOME"] = self.home
        env["XDG_CONFIG_HOME"] = self.config_home
        env["LD_LIBRARY_PATH"] = os.pathsep.join([os.path.join(root, "usr", "lib", "x86_64-linux-gnu", "pulseaudio"),
                                                 modules])
        # No session bus: nothing is autolaunched for it.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.rig.dir, "no-bus")
        self.server = self.rig.spawn([os.path.join(root, "usr", "bin", "pulseaudio"), "--daemonize=no",
                                      "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                                      "--dl-search-path=" + modules,
                                      "-n", "-F", os.path.join(root, "etc", "pulse", "default.pa"),
                                      "--load=module-null-sink sink_name=%s" % SINK],
                                     "pulseaudio.log", env=env)
        self.rig.wait_for(self._answers, "PulseAudio to answer with its null sink", timeout=JACK_START_TIMEOUT,
                          interval=0.2)
        if not self.keep_sink_running:
            return
        self.keeper = self.rig.spawn(["pacat", "--playback", "--device=" + SINK, "--format=s16le", "--rate=48000",
                                      "--channels=2", "--latency-msec=%d" % KEEPER_LATENCY_MS, "--client-name=keeper",
                                      "/dev/zero"], "pacat.log", env=self.client_env())
        self.rig.wait_for(self._running, "the null sink to run at 48000 Hz")

    def _running(self):
        if self.keeper.poll() is not None:
            raise Abort("pacat exited with status %s (see %s/pacat.log)" % (self.keeper.returncode, self.rig.dir))
        sinks = [line.split("\t") for line in self.pactl("list", "short", "sinks").splitlines()]
        return any(f[1] == SINK and f[3].endswith(" 48000Hz") and f[4] == "RUNNING" for f in sinks if len(f) >= 5)

    def _answers(self):
        if self.server.poll() is not None:
            raise Abort("pulseaudio exited with status %s (see %s/pulseaudio.log)" % (self.server.returncode, self.rig.dir))
        return self.pactl("get-default-sink", check=False).strip() == SINK

    def stop(self):
        """Stops the server (SIGTERM, then SIGKILL) and waits until it is gone; the stream that
        kept its sink running goes with it."""
        stop_process(self.server)
        stop_process(self.keeper)

    def pactl(self, *args, check=True):
        result = subprocess.run(["pactl"] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.client_env(), timeout=JACK_START_TIMEOUT)
        if check and result.returncode != 0:
            raise AssertionError("pactl %s: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def sink_inputs(self):
        """The streams playing into the server: [{"pid": the client's process, "rate": its rate in Hz}]."""
        streams, current = [], None
        for line in self.pactl("list", "sink-inputs").splitlines():
            line = line.strip()
            # The stream's sample format, channels and rate: "Sample ...: float32le 2ch 48000Hz".
            sample_format = re.match(r"Sample [A-Za-z]+: \S+ \d+ch (\d+)Hz$", line)
            if line.startswith("Sink Input #"):
                current = {}
                streams.append(current)
            elif current is not None and sample_format:
                current["rate"] = int(sample_format.group(1))
            elif current is not None and line.startswith("application.process.id = "):
                current["pid"] = int(line.split("=", 1)[1].strip().strip('"'))
        return streams

    def start_recording(self, file_name):
        """Starts recording the null sink's monitor into a 16-bit WAV in the run folder and waits
        until its stream runs; returns (process, path) for finish_recording()."""
        path = os.path.join(self.rig.dir, file_name)
        before = len(self.source_outputs())
        process = self.rig.spawn(["parecord", "--device=" + SINK_MONITOR, "--file-format=wav", "--format=s16le",
                                  "--rate=48000", "--channels=2", "--latency-msec=20", path],
                                 "parecord.log", env=self.client_env())

        def recording():
            if process.poll() is not None:
                raise Abort("parecord exited early with status %s" % process.returncode)
            return len(self.source_outputs()) > before
        self.rig.wait_for(recording, "parecord to record the sink's monitor")
        return process, path

    def source_outputs(self):
        return [line for line in self.pactl("list", "short", "source-outputs").splitlines() if line.strip()]

    def recorded_seconds(self, recording):
        _, path = recording
        size = os.path.getsize(path) if os.path.exists(path) else 0
        return max(0, size - 44) / (48000 * 2 * 2)

    def finish_recording(self, recording, seconds):
        """Waits until `seconds` of sound are in the file, ends the recording (as Ctrl-C does)
        and returns the file's path."""
        process, path = recording
        self.rig.wait_for(lambda: self.recorded_seconds(recording) >= seconds, "%g s recorded in %s" % (seconds, path))
        process.send_signal(signal.SIGINT)
        self.rig.wait_for(lambda: process.poll() is not None, "parecord to finish %s" % path)
        forget(process)
        return path
