#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# ALSA's default output on the two desktop sound stacks, each private and headless with a null
# sink: PulseAudio (Debian's package and configuration; the package is unpacked into the build
# folder, never installed, as the end-to-end tests do) through ALSA's pulse plug-in, and PipeWire
# with WirePlumber through PipeWire's ALSA plug-in. For each period size, the delay ALSA reports
# and the dropouts while silence is played as the host's ALSA device plays it, with the host's
# real-time priority (bench/alsa_output_delay.py). Prints the machine's load. Stops what it started.
#
#   bench/measure-alsa-desktop.sh <build folder> [seconds per size, default 30] [sizes, default "64 128 256 512"]
set -euo pipefail
source "$(dirname "$0")/private-pipewire.sh"

build=$(cd "$1" && pwd)
seconds=${2:-30}
read -r -a sizes <<< "${3:-64 128 256 512}"
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
pids=()
stop_all() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

wait_for() {  # wait_for <what> <command...>: up to 30 s
    local what=$1; shift
    for _ in $(seq 300); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done
    echo "gave up waiting for $what" >&2; exit 1
}

measure() {  # measure <stack name>: the output delay tool at the host's priority
    echo "== $1 (load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
    chrt -f 60 python3 "$here/alsa_output_delay.py" "$seconds" "${sizes[@]}"
}

unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_SERVER DISPLAY DBUS_SESSION_BUS_ADDRESS
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" ALSA_CONFIG_PATH="$work/asound.conf"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/pulse"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

#------------------------------------------------------------------------------
# PulseAudio with Debian's default.pa and daemon.conf (real-time as the package has it).
cache="$build/pulseaudio"
if [[ ! -x "$cache/root/usr/bin/pulseaudio" ]]; then
    mkdir -p "$cache"
    ls "$cache"/pulseaudio_*.deb > /dev/null 2>&1 || (cd "$cache" && apt-get download pulseaudio)
    dpkg-deb -x "$cache"/pulseaudio_*.deb "$cache/root"
fi
root="$cache/root"
modules=$(echo "$root"/usr/lib/pulse-*/modules)
cp "$root/etc/pulse/daemon.conf" "$XDG_CONFIG_HOME/pulse/daemon.conf"
echo "autospawn = no" > "$XDG_CONFIG_HOME/pulse/client.conf"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu/pulseaudio:$modules" \
    "$root/usr/bin/pulseaudio" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    --dl-search-path="$modules" -n -F "$root/etc/pulse/default.pa" --load="module-null-sink sink_name=bench-output" \
    > "$work/pulseaudio.log" 2>&1 & pids+=($!)
wait_for PulseAudio pactl get-default-sink
# An idle null sink wakes every 2 s, and a new stream waits for that; a card's sink does not.
# A desktop application's stream keeps it running at 48000 Hz, as a card's sink would be.
pacat --playback --device=bench-output --format=s16le --rate=48000 --channels=2 --latency-msec=50 /dev/zero \
    > "$work/pacat.log" 2>&1 & pids+=($!)
wait_for "the null sink to run" bash -c 'pactl list short sinks | grep -q "48000Hz.RUNNING"'
cat > "$ALSA_CONFIG_PATH" <<'CONF'
pcm_type.pulse { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so" }
pcm.!default { type pulse }
CONF
measure "PulseAudio $(dpkg-deb -f "$cache"/pulseaudio_*.deb Version) through ALSA's pulse plug-in"
stop_all

#------------------------------------------------------------------------------
# PipeWire with Debian's configuration, WirePlumber on a private session bus.
start_private_pipewire
cat > "$ALSA_CONFIG_PATH" <<'CONF'
pcm_type.pipewire { lib "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so" }
pcm.!default { type pipewire }
CONF
measure "PipeWire $(dpkg-query -W -f '${Version}' pipewire) through pipewire-alsa"
