#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# What trying the instrument in a separate process first costs: start to editor shown, for the
# host loading the instrument untried (the same binary alone in a folder, see measure-process.sh),
# trying it first (the first start with an instrument), and with an instrument that passed before
# and has not changed (every later start). For the stand-in, its variant that sleeps 3 s in each
# open, and its variant that loads samples for 15 s when it opens. The runs alternate their order
# (untried first, then the other way round); medians.
#
#   bench/measure-instrument-check.sh <build folder (Release)> [runs per case, default 5] [stand-ins...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
standIns=("$@")
(( ${#standIns[@]} )) || standIns=(FenlowStandIn.so FenlowStandInSlowOpen.so FenlowStandInLoads15s.so)

# untried: no check beside the host; tried: the check runs; passed: it passed before, unchanged.
shownMs() {
    local withoutCheck=0 passedBefore=0
    case "$1" in
        untried) withoutCheck=1 ;;
        passed) passedBefore=1 ;;
    esac
    FENLOW_MEASURE_WITHOUT_CHECK=$withoutCheck FENLOW_MEASURE_PASSED_BEFORE=$passedBefore \
        "$root/bench/measure-process.sh" "$build" 1 "$2" \
        | awk -F'|' '/start to instrument editor shown/ { gsub (/[^0-9]/, "", $3); print $3 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f %%", 100 * (b - a) / a }'; }

declare -A samples
for ((run = 1; run <= runs; run++)); do
    order=(untried tried passed)
    (( run % 2 )) || order=(passed tried untried)
    for standIn in "${standIns[@]}"; do
        for mode in "${order[@]}"; do
            samples[$standIn/$mode]+="$(shownMs "$mode" "$standIn") "
        done
    done
done

printf '| %-28s | %12s | %12s | %10s | %12s | %10s |\n' "instrument" "untried (ms)" "tried (ms)" "difference" \
       "passed (ms)" "difference"
printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------" "-------------:" "-------------:" "-----------:" \
       "-------------:" "-----------:"
for standIn in "${standIns[@]}"; do
    for mode in untried tried passed; do
        declare "m_$mode=$(tr ' ' '\n' <<<"${samples[$standIn/$mode]}" | grep . | median)"
    done
    printf '| %-28s | %12s | %12s | %10s | %12s | %10s |\n' "$standIn" "$m_untried" "$m_tried" \
           "$(percent "$m_untried" "$m_tried")" "$m_passed" "$(percent "$m_untried" "$m_passed")"
done
echo
for key in "${!samples[@]}"; do echo "runs $key: ${samples[$key]}"; done | sort
