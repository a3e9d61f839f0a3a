#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Takes the README's screenshots from the real program: the main window with the instrument's
# editor, the audio device dialog and the on-screen keyboard. Runs in a private virtual display
# with a private JACK server and a temporary HOME holding the stand-in instrument.
#
#   scripts/screenshots.sh [build folder, default build/release]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
host=$(ls "$build"/FenlowHost_artefacts/*/FenlowHost | head -n 1)
out="$root/docs/images"
mkdir -p "$out"

home=$(mktemp -d)
mkdir -p "$home/.vst"
cp "$build/plugins/FenlowStandIn.so" "$home/.vst/Fenlow.so"

# Screen, window manager and audio device, stopped again by with-devices.sh.
HOME="$home" FENLOW_STANDIN_PROBE="$home/probe.log" \
"$root/tests/with-devices.sh" --jack 48000 256 -- bash -euo pipefail -c '
    out=$1; host=$2
    openbox >/dev/null 2>&1 & wm=$!
    "$host" >/dev/null 2>&1 & pid=$!
    trap "kill $pid $wm 2>/dev/null || true" EXIT

    waitFor() { for _ in $(seq 1 600); do eval "$1" && return 0; sleep 0.1; done; echo "timed out: $1" >&2; return 1; }
    shoot() { eval "$(xdotool getwindowgeometry --shell "$2")"; import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1"; }

    waitFor "grep -q \"editor open\" \"$HOME/probe.log\" 2>/dev/null"
    main=$(xdotool search --onlyvisible --name "^Fenlow Host$" | head -n 1)
    eval "$(xdotool getwindowgeometry --shell "$main")"
    sleep 0.5   # let the editor paint its first frame
    shoot main-window.png "$main"

    xdotool mousemove $((X + 41)) $((Y + 14)) click 1
    waitFor "xdotool search --onlyvisible --pid $pid | while read w; do xdotool getwindowgeometry \$w; done | grep -q \"391x466\""
    dialog=$(for w in $(xdotool search --onlyvisible --pid $pid); do xdotool getwindowgeometry $w | grep -q 391x466 && echo $w; done | head -n 1)
    sleep 0.5
    shoot device-dialog.png "$dialog"
    xdotool key Escape

    xdotool mousemove $((X + 116)) $((Y + 14)) click 1
    waitFor "xdotool search --onlyvisible --pid $pid | while read w; do xdotool getwindowgeometry \$w; done | grep -q \"420x50\""
    keyboard=$(for w in $(xdotool search --onlyvisible --pid $pid); do xdotool getwindowgeometry $w | grep -q 420x50 && echo $w; done | head -n 1)
    xdotool keydown a keydown d keydown g; sleep 0.5
    shoot keyboard-window.png "$keyboard"
    xdotool keyup a keyup d keyup g
' _ "$out" "$host"

rm -rf "$home"
echo "Screenshots written to $out"
