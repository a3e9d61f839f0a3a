#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The host's PipeWire device on a private, headless PipeWire desktop (PipeWire with a null sink,
# WirePlumber on a private D-Bus session bus): the latency its stream reports at 64, 128, 256 and
# 1024 frames, and late cycles over a minute at 128 frames. Stops what it started.
#
#   bench/measure-pipewire.sh <build folder> [seconds at 128 frames, default 60]
set -euo pipefail
source "$(dirname "$0")/private-pipewire.sh"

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
start_private_pipewire

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$tool" 3 64 128 256 1024
echo "over ${seconds} s:"
"$tool" "$seconds" 128 | tail -1
