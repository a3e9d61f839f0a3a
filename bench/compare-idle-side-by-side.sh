#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The idle CPU of two host programs running at once, on one JACK server (48000 Hz, 256 frames) and
# one display, each in a HOME of its own with the stand-in: a machine's drift between runs then
# falls on both alike. The start order alternates from round to round, since the one started first
# was seen to cost more. Prints each round's figures and the median of the ratios.
#
#   bench/compare-idle-side-by-side.sh <build folder (Release)> <rounds> <idle seconds> <program A> <program B>
#
# A program is a host binary (with its instrument check beside it) or the minimal host
# ("$build/bench/fenlow_minimal_host").
set -euo pipefail

if [[ -z "${FENLOW_MEASURING:-}" ]]; then
    FENLOW_MEASURING=1 exec "$(dirname "$0")/../tests/with-devices.sh" --jack 48000 256 -- "$0" "$@"
fi

build="$1"; rounds="$2"; seconds="$3"; programA="$4"; programB="$5"

source "$(dirname "$0")/idle-host-common.sh"

# Starts a program in a fresh HOME under $workDir/$2; prints its process id.
startProgram() {
    local home="$workDir/$2"
    rm -rf "$home"
    makeStandInHome "$home" "$build/plugins/FenlowStandIn.so"
    HOME="$home" XDG_CACHE_HOME="$home/.cache" FENLOW_STANDIN_PROBE="$home/probe.txt" "$1" >"$home/log" 2>&1 &
    echo $!
}

# Waits (up to 60 s) until the program in $workDir/$1 plays, then prints the process that plays:
# the supervisor's child, or the program itself where there is no supervisor.
playingProcess() {
    local pid="$2"
    for _ in $(seq 1 3000); do
        if grep -q '^prepare rate=48000 block=256' "$workDir/$1/probe.txt" 2>/dev/null; then
            local life; life=$(pgrep -P "$pid" | head -n 1 || true)
            echo "${life:-$pid}"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || { echo "$1 ended early" >&2; return 1; }
        sleep 0.02
    done
    echo "timed out waiting for $1 to play" >&2
    return 1
}

ratios=()
for round in $(seq 1 "$rounds"); do
    if (( round % 2 )); then
        pidA=$(startProgram "$programA" a); pidB=$(startProgram "$programB" b)
    else
        pidB=$(startProgram "$programB" b); pidA=$(startProgram "$programA" a)
    fi
    pids=("$pidA" "$pidB")
    lifeA=$(playingProcess a "$pidA"); lifeB=$(playingProcess b "$pidB")

    # Both have shown their editors and play; what starting costs is left out of the count.
    sleep 3
    a0=$(cpuNs "$lifeA"); b0=$(cpuNs "$lifeB")
    sleep "$seconds"
    a1=$(cpuNs "$lifeA"); b1=$(cpuNs "$lifeB")

    kill -TERM "$pidA" "$pidB"
    wait "$pidA" "$pidB" 2>/dev/null || true
    while kill -0 "$lifeA" 2>/dev/null || kill -0 "$lifeB" 2>/dev/null; do sleep 0.02; done
    pids=()

    ratio=$(awk -v a="$(( a1 - a0 ))" -v b="$(( b1 - b0 ))" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio")
    awk -v a="$(( a1 - a0 ))" -v b="$(( b1 - b0 ))" -v s="$seconds" -v r="$round" -v q="$ratio" \
        -v first="$( (( round % 2 )) && echo A || echo B )" \
        'BEGIN { printf "round %d (%s started first): A %.3f %%, B %.3f %%, A/B %s\n", r, first, 100 * a / 1e9 / s, 100 * b / 1e9 / s, q }'
done

printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "A/B: median %s over %d rounds (from %s to %s)\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, NR, v[1], v[NR] }'
