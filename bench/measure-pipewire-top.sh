#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The host's PipeWire stream as pw-top shows it (quantum, rate, wait, busy), beside what the
# stream itself reports, at 64, 128, 256 and 1024 frames, on a private, headless PipeWire desktop
# (PipeWire with a null sink, WirePlumber on a private D-Bus session bus). pw-top has no batch
# mode in PipeWire 0.3.65: it runs in a pseudo-terminal (script) and its last screen is read.
# Stops what it started.
#
# A last row at 128 frames captures the default input (the null sink's monitor) as well.
#
#   bench/measure-pipewire-top.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/private-pipewire.sh"

build=$(cd "$1" && pwd)
tool="$build/bench/fenlow_pipewire_latency"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME"
start_private_pipewire

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "frames | stream: latency, block, late | pw-top: S ID QUANT RATE WAIT BUSY W/Q B/Q ERR FORMAT NAME"
for run in 64 128 256 1024 "128 inputs"; do
    frames=${run%% *}
    options=()
    [[ "$run" == *inputs ]] && options=(--inputs)
    "$tool" "${options[@]}" 8 "$frames" > "$work/stream.txt" & streamPid=$!
    pids+=("$streamPid")
    # The stream plays from about its second second; pw-top's screens from the fourth are kept.
    sleep 3
    TERM=xterm timeout 3 script -q -c "stty cols 160 rows 24; pw-top" "$work/top.raw" > /dev/null 2>&1 < /dev/null || true
    wait "$streamPid"
    # curses redraws only what changed, so the last complete line of each of the host's streams
    # (the output, and the capture) is kept.
    top=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]/\n/g; s/\r/\n/g' "$work/top.raw" | tr -s ' ' \
          | grep -aE '^[A-Z] [0-9]+ [0-9]+ [0-9]+ [0-9.]+[mu]?s [0-9.]+[mu]?s .*FenlowHost *$' \
          | awk '{ last[$2] = $0 } END { for (id in last) printf "%s; ", last[id] }' || true)
    echo "$run | $(tail -1 "$work/stream.txt" | tr -s ' ') | $top"
done
