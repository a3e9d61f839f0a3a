#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what building and running need, builds the host (Release), puts the stand-in
# instrument at the fixed path when no instrument is there, and starts the host.
#
# On a machine without a display it starts a virtual one; without a sound card or a running JACK
# server it starts a JACK server with the dummy backend. Whatever it starts it stops again when
# the host quits or on Ctrl-C. Without a real display it saves a screenshot once the instrument
# has loaded and says where, when xdotool and ImageMagick are there (the test set installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/build-release.sh" run FenlowHost fenlow_standin

"$root/scripts/install-standin.sh" "$build/plugins/FenlowStandIn.so"

pids=()
# Stopped in reverse order of starting, each waited for: the host first, so that it saves its
# settings while its display and audio server are still there.
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

virtualDisplay=false
if [[ -z "${DISPLAY:-}" ]]; then
    echo "No display: starting a virtual one (Xvfb)."
    exec {displayFd}<> <(:)
    # Own session, so that Ctrl-C reaches the host (which then saves) and not its display.
    setsid Xvfb -displayfd "$displayFd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    read -r -t 30 displayNumber <&"$displayFd"
    exec {displayFd}>&-
    export DISPLAY=":$displayNumber"
    virtualDisplay=true
fi

if ! JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    export JACK_DEFAULT_SERVER="fenlowhost-$$"
    echo "No sound card and no JACK server: starting a JACK server with the dummy backend ($JACK_DEFAULT_SERVER)."
    JACK_NO_AUDIO_RESERVATION=1 setsid jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 1 300); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
fi

"$build/FenlowHost_artefacts/Release/FenlowHost" &
host=$!
pids+=("$host")

if $virtualDisplay && command -v xdotool >/dev/null && command -v import >/dev/null; then
    shot="$root/build/fenlowhost-screenshot.png"
    # The window takes the instrument editor's size once the instrument has loaded.
    for _ in $(seq 1 300); do
        window=$(xdotool search --onlyvisible --name '^Fenlow Host$' 2>/dev/null | head -n 1 || true)
        if [[ -n "$window" ]] && ! xdotool getwindowgeometry "$window" | grep -q 'Geometry: 1177x758'; then
            break
        fi
        kill -0 "$host" 2>/dev/null || break
        sleep 0.1
    done
    import -window root "$shot" && echo "Screenshot of the running host: $shot"
fi
$virtualDisplay && echo "The host runs on a virtual display; press Ctrl-C to stop it."

wait "$host"
