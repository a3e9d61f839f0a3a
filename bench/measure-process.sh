#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The host as a process: time from start to the main window being mapped and to the stand-in's
# editor being shown, CPU use while idle with the instrument loaded on a JACK dummy server at
# 48000 Hz / 256 frames, and resident memory. Runs in a private X display, JACK server and HOME,
# and stops all of them when it ends.
#
#   bench/measure-process.sh <build folder (Release)> [idle seconds, default 10] [stand-in file name]
#
# With FENLOW_MEASURE_WITHOUT_CHECK=1 the host runs from a copy alone in a folder of its own, so
# that it finds no instrument check beside it and loads the instrument untried, as it did before
# it had one: the same binary, with and without the check, side by side. With
# FENLOW_MEASURE_PASSED_BEFORE=1 the host has been started once before in the same HOME (until the
# editor showed, then ended as at logout), so that the instrument passed its check and has not
# changed since: the start measured is a musician's every later one. FENLOW_MEASURE_CONFIG names
# another build configuration's binary (default Release). FENLOW_MEASURE_HOST names another
# program to measure in the host's place, e.g. "$build/bench/fenlow_minimal_host".
set -euo pipefail

# The private display and JACK server come from the tests' wrapper, which stops them afterwards.
if [[ -z "${FENLOW_MEASURING:-}" ]]; then
    FENLOW_MEASURING=1 exec "$(dirname "$0")/../tests/with-devices.sh" --jack 48000 256 -- "$0" "$@"
fi

build=$(cd "$1" && pwd)
idleSeconds=${2:-10}
host="${FENLOW_MEASURE_HOST:-$build/FenlowHost_artefacts/${FENLOW_MEASURE_CONFIG:-Release}/FenlowHost}"
standIn="$build/plugins/${3:-FenlowStandIn.so}"

source "$(dirname "$0")/idle-host-common.sh"

now() { date +%s.%N; }

# Polls a condition every 20 ms for up to 60 s; fails when it never holds.
waitFor() {
    for _ in $(seq 1 3000); do
        "$@" && return 0
        kill -0 "$hostPid" 2>/dev/null || { echo "the host ended early" >&2; return 1; }
        sleep 0.02
    done
    echo "timed out waiting for: $*" >&2
    return 1
}

export HOME="$workDir/home"
export XDG_CACHE_HOME="$HOME/.cache"
makeStandInHome "$HOME" "$standIn"

if [[ "${FENLOW_MEASURE_WITHOUT_CHECK:-}" == "1" ]]; then
    mkdir -p "$workDir/bin"
    cp "$host" "$workDir/bin/FenlowHost"
    host="$workDir/bin/FenlowHost"
fi

export FENLOW_STANDIN_PROBE="$workDir/probe.txt"

mainWindowMapped() { xdotool search --onlyvisible --name '^Fenlow Host$' >/dev/null 2>&1; }
editorShown() { grep -q '^editor open' "$FENLOW_STANDIN_PROBE" 2>/dev/null; }
playing() { grep -q '^prepare rate=48000 block=256' "$FENLOW_STANDIN_PROBE" 2>/dev/null; }

if [[ "${FENLOW_MEASURE_PASSED_BEFORE:-}" == "1" ]]; then
    "$host" >"$workDir/host-before.log" 2>&1 &
    hostPid=$!
    pids+=("$hostPid")
    waitFor editorShown
    kill -TERM "$hostPid"
    wait "$hostPid" || { echo "the host's first start ended with an error" >&2; exit 1; }
    rm -f "$FENLOW_STANDIN_PROBE" "$FENLOW_STANDIN_PROBE.check"
fi

start=$(now)
"$host" >"$workDir/host.log" 2>&1 &
hostPid=$!
pids+=("$hostPid")

waitFor mainWindowMapped
mapped=$(now)
waitFor editorShown
shown=$(now)
waitFor playing

# The host plays in its supervisor's child; the supervisor itself only waits. A program without a
# supervisor (the minimal host) plays in its own process.
lifePid=$(pgrep -P "$hostPid" | head -n 1 || true)
lifePid=${lifePid:-$hostPid}

# Idle: the instrument loaded and playing silence on the JACK server, nobody touching the host.
# Wake-ups: the times a thread of the process gave up its processor to wait, summed.
wakeUps() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
jackPid=$(pgrep -f "^jackd .*-n $JACK_DEFAULT_SERVER " | head -n 1)
hostBefore=$(cpuNs "$lifePid"); jackBefore=$(cpuNs "$jackPid"); wakeUpsBefore=$(wakeUps "$lifePid"); idleStart=$(now)
sleep "$idleSeconds"
hostAfter=$(cpuNs "$lifePid"); jackAfter=$(cpuNs "$jackPid"); wakeUpsAfter=$(wakeUps "$lifePid"); idleEnd=$(now)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$lifePid/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$lifePid/status")

cpu() { awk -v t="$(( $2 - $1 ))" -v s="$(awk -v a="$idleStart" -v b="$idleEnd" 'BEGIN { print b - a }')" \
            'BEGIN { printf "%.3f", 100 * t / 1e9 / s }'; }

printf '| %-52s | %12s |\n' "measure" "value"
printf '|%s|%s|\n' "------------------------------------------------------" "--------------"
printf '| %-52s | %9.0f ms |\n' "start to main window mapped" "$(awk -v a="$start" -v b="$mapped" 'BEGIN { print 1000 * (b - a) }')"
printf '| %-52s | %9.0f ms |\n' "start to instrument editor shown" "$(awk -v a="$start" -v b="$shown" 'BEGIN { print 1000 * (b - a) }')"
printf '| %-52s | %10s %% |\n' "host CPU, idle, instrument loaded (${idleSeconds} s, 1 core = 100)" "$(cpu "$hostBefore" "$hostAfter")"
printf '| %-52s | %10s %% |\n' "JACK dummy server CPU over the same time" "$(cpu "$jackBefore" "$jackAfter")"
printf '| %-52s | %9.1f /s |\n' "host wake-ups over the same time, all threads" \
       "$(awk -v n="$(( wakeUpsAfter - wakeUpsBefore ))" -v a="$idleStart" -v b="$idleEnd" 'BEGIN { print n / (b - a) }')"
printf '| %-52s | %9s kB |\n' "host resident memory (VmRSS)" "$rss"
printf '| %-52s | %9s kB |\n' "host peak resident memory (VmHWM)" "$hwm"
