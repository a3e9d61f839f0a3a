#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The tail of the audio callback's duration at 64 frames on a JACK dummy server at 48000 Hz: the
# real main window with the stand-in, the message thread idle and then doing its heaviest work
# (fenlow_callback_tail). Runs in a private X display, JACK server and HOME, all stopped after.
#
#   bench/measure-callback-tail.sh <build folder (Release)> [blocks per run, default 100000]
#
# Build the fenlow_callback_tail and fenlow_standin targets in that folder first.
set -euo pipefail

if [[ -z "${FENLOW_MEASURING:-}" ]]; then
    FENLOW_MEASURING=1 exec "$(dirname "$0")/../tests/with-devices.sh" --jack 48000 64 -- "$0" "$@"
fi

build=$(cd "$1" && pwd)
blocks=${2:-100000}

export HOME
HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/.vst" "$HOME/Tavimor"
cp "$build/plugins/FenlowStandIn.so" "$HOME/.vst/Fenlow.so"
cat >"$HOME/Tavimor/FenlowHost.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="64"/>
  </VALUE>
</PROPERTIES>
XML

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$build/bench/fenlow_callback_tail" "$blocks"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
