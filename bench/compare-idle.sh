#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The idle CPU of several host programs, measured by measure-process.sh in interleaved rounds (one
# run of each per round, so that a loaded machine's changes fall on all of them alike), with the
# median of each program and the load average at the start and the end.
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
        cpu=$(FENLOW_MEASURE_HOST="$program" "$here/measure-process.sh" "$build" "$seconds" \
              | awk -F'|' '/host CPU, idle/ { gsub(/[ %]/, "", $3); print $3 }')
        echo "round $round $program $cpu"
        echo "$program $cpu" >>"$results"
    done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

for program in "$@"; do
    printf '%s: median %s %% of a core over %s runs (%s)\n' "$program" \
        "$(awk -v p="$program" '$1 == p { print $2 }' "$results" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')" \
        "$rounds" "$(awk -v p="$program" '$1 == p { printf "%s ", $2 }' "$results")"
done
