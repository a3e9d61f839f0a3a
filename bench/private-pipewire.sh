# SPDX-License-Identifier: GPL-3.0-or-later
#
# Sourced by the measurement scripts. start_private_pipewire starts a private, headless PipeWire
# desktop in the caller's "$work" folder and XDG_RUNTIME_DIR / XDG_CONFIG_HOME: PipeWire with a
# null sink, "bench-output", standing in for the card, and WirePlumber on a private D-Bus session
# bus. Their process ids go into the caller's "pids", which the caller stops. Returns once
# WirePlumber has chosen the default sink, or fails after 10 s.

start_private_pipewire() {
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    cat > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/null-sink.conf" <<'CONF'
context.objects = [
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "bench-output"
                 media.class = "Audio/Sink" audio.position = "FL,FR" } }
]
CONF
    pipewire > "$work/pipewire.log" 2>&1 & pids+=($!)
    dbus-daemon --session --nofork --print-address=3 3> "$work/bus" > /dev/null 2>&1 & pids+=($!)
    for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus") wireplumber > "$work/wireplumber.log" 2>&1 & pids+=($!)
    for _ in $(seq 100); do
        pw-metadata -n default 2>/dev/null | grep default.audio.sink > /dev/null && return 0
        sleep 0.1
    done
    echo "WirePlumber chose no default sink (logs in $work)" >&2
    return 1
}
