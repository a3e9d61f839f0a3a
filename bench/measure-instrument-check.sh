#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# What trying the instrument in a separate process first costs: start to editor shown, with the
# instrument check and without it (the same binary alone in a folder, see measure-process.sh),
# for the stand-in and for its variant that takes 3 s to open. Runs are interleaved; medians.
#
#   bench/measure-instrument-check.sh <build folder (Release)> [runs per case, default 5]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-5}

shownMs() {
    FENLOW_MEASURE_WITHOUT_CHECK=$1 "$root/bench/measure-process.sh" "$build" 1 "$2" \
        | awk -F'|' '/start to instrument editor shown/ { gsub (/[^0-9]/, "", $3); print $3 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A samples
for ((run = 1; run <= runs; run++)); do
    for standIn in FenlowStandIn.so FenlowStandInSlowOpen.so; do
        for withoutCheck in 1 0; do
            samples[$standIn/$withoutCheck]+="$(shownMs "$withoutCheck" "$standIn") "
        done
    done
done

printf '| %-38s | %18s | %15s | %12s |\n' "instrument" "without check (ms)" "with check (ms)" "difference"
printf '|%s|%s|%s|%s|\n' "----------------------------------------" "-------------------:" "----------------:" "-------------:"
for standIn in FenlowStandIn.so FenlowStandInSlowOpen.so; do
    without=$(tr ' ' '\n' <<<"${samples[$standIn/1]}" | grep . | median)
    with=$(tr ' ' '\n' <<<"${samples[$standIn/0]}" | grep . | median)
    printf '| %-38s | %18s | %15s | %+9.1f %% |\n' "$standIn" "$without" "$with" \
        "$(awk -v a="$without" -v b="$with" 'BEGIN { print 100 * (b - a) / a }')"
done
echo
for key in "${!samples[@]}"; do echo "runs $key (1 = without check): ${samples[$key]}"; done | sort
