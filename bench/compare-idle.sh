#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The idle CPU and wake-ups of several host programs, measured by measure-process.sh in interleaved
# rounds (one run of each per round, so that a loaded machine's changes fall on all of them alike),
# with the median of each program and the load average at the start and the end.
#
#   bench/compare-idle.sh <build folder (Release)> <rounds> <idle seconds> <program>...
#
# Each program is a host binary (with its instrument check beside it) or the minimal host
# ("$build/bench/fenlow_minimal_host").
set -euo pipefail

build="$1"; rounds="$2"; seconds="$3"; shift 3
here=$(dirname "$0")
results=$(mktemp)
trap 'rm -f "$results"' EXIT

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
    for program in "$@"; do
        table=$(FENLOW_MEASURE_HOST="$program" "$here/measure-process.sh" "$build" "$seconds")
        cpu=$(awk -F'|' '/host CPU, idle/ { gsub(/[ %]/, "", $3); print $3 }' <<<"$table")
        wakeUps=$(awk -F'|' '/host wake-ups/ { gsub(/[ \/s]/, "", $3); print $3 }' <<<"$table")
        echo "round $round $program $cpu % $wakeUps wake-ups/s"
        echo "$program $cpu $wakeUps" >>"$results"
    done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for program in "$@"; do
    printf '%s: median %s %% of a core and %s wake-ups a second over %s runs (%s)\n' "$program" \
        "$(awk -v p="$program" '$1 == p { print $2 }' "$results" | median)" \
        "$(awk -v p="$program" '$1 == p { print $3 }' "$results" | median)" \
        "$rounds" "$(awk -v p="$program" '$1 == p { printf "%s ", $2 }' "$results")"
done
