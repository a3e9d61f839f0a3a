#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The host's PipeWire device on a private, headless PipeWire desktop (PipeWire with a null sink,
# WirePlumber on a private D-Bus session bus): the latency its stream reports at 64, 128, 256 and
# 1024 frames, and late cycles over a minute at 128 frames. Stops what it started.
#
#   bench/measure-pipewire.sh <build folder> [seconds at 128 frames, default 60]
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-60}
tool="$build/bench/fenlow_pipewire_latency"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cat > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/null-sink.conf" <<'CONF'
context.objects = [
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "bench-output"
                 media.class = "Audio/Sink" audio.position = "FL,FR" } }
]
CONF

pipewire > "$work/pipewire.log" 2>&1 & pids+=($!)
dbus-daemon --session --nofork --print-address=3 3> "$work/bus" > /dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus") wireplumber > "$work/wireplumber.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do pw-metadata -n default 2>/dev/null | grep default.audio.sink >/dev/null && break; sleep 0.1; done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$tool" 3 64 128 256 1024
echo "over ${seconds} s:"
"$tool" "$seconds" 128 | tail -1
