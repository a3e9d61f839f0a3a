#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs a command with a private X display and, with --jack RATE PERIOD, a private JACK server
# using the dummy backend, or with --pipewire a private PipeWire desktop (PipeWire with a null sink,
# WirePlumber on a private D-Bus session bus); all are stopped when the command ends, however it ends. Nothing of the
# machine's own audio set-up reaches the command: ALSA reads an empty configuration of this run's
# own (so it lists no device, whatever plug-ins the machine has), and JACK clients see this run's
# server or, without --jack, a server name that nothing answers to.
#
#   with-devices.sh [--jack RATE PERIOD | --pipewire] -- command [args...]
set -euo pipefail

# JACK keeps a registry of servers in /dev/shm shared by the whole machine; give this run its own.
[[ "${FENLOW_TEST_ISOLATED:-}" == "1" ]] || exec "$(dirname "$0")/isolated.sh" "$0" "$@"

jackRate=""
jackPeriod=""
pipewire=""

while [[ $# -gt 0 ]]; do
    case "$1" in
        --jack) jackRate="$2"; jackPeriod="$3"; shift 3 ;;
        --pipewire) pipewire=1; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done

pids=()
workDir=$(mktemp -d)

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$workDir"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display itself and writes its number to the given descriptor.
exec {displayFd}<> <(:)
Xvfb -displayfd "$displayFd" -screen 0 1600x1000x24 -nolisten tcp >"$workDir/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 displayNumber <&"$displayFd"
exec {displayFd}>&-
export DISPLAY=":$displayNumber"
unset WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER

# A test that wants ALSA to list a device points ALSA_CONFIG_PATH at a file of its own.
: >"$workDir/asound.conf"
export ALSA_CONFIG_PATH="$workDir/asound.conf"

# Short on purpose: libjack's clients corrupt their heap once a server name reaches 24 characters.
export JACK_DEFAULT_SERVER="ft$$x$RANDOM"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1

# PipeWire's clients look for its socket here: this run's own folder, empty unless --pipewire.
export XDG_RUNTIME_DIR="$workDir/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR

if [[ -n "$pipewire" ]]; then
    export XDG_CONFIG_HOME="$workDir/config"
    # WirePlumber remembers the default sink and each stream's target under the state folder;
    # a shared one would carry one run's choices into the next.
    export XDG_STATE_HOME="$workDir/state"
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/null-sink.conf" <<'CONF'
context.objects = [
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "test-output"
                 media.class = "Audio/Sink" audio.position = "FL,FR" } }
]
CONF
    pipewire >"$workDir/pipewire.log" 2>&1 &
    pids+=($!)
    # A test that takes the server away under the host kills it by this id.
    export FENLOW_TEST_PIPEWIRE_PID=$!
    dbus-daemon --session --nofork --address="unix:path=$workDir/bus" >"$workDir/dbus.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 300); do [[ -S "$workDir/bus" ]] && break; sleep 0.1; done
    DBUS_SESSION_BUS_ADDRESS="unix:path=$workDir/bus" wireplumber >"$workDir/wireplumber.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 300); do
        pw-metadata -n default 2>/dev/null | grep default.audio.sink >/dev/null && break
        sleep 0.1
    done
    pw-metadata -n default 2>/dev/null | grep default.audio.sink >/dev/null || { cat "$workDir"/*.log >&2; exit 1; }
fi

if [[ -n "$jackRate" ]]; then
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$jackRate" -p "$jackPeriod" >"$workDir/jackd.log" 2>&1 &
    pids+=($!)
    export FENLOW_TEST_JACK_PID=$!
    for _ in $(seq 1 300); do
        jack_lsp -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1 && break
        sleep 0.1
    done
    jack_lsp -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1 || { cat "$workDir/jackd.log" >&2; exit 1; }
fi

"$@"
