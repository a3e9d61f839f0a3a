#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what building, running and testing the host needs, from Debian's packages. Does
# nothing when everything is there already; uses sudo when not run as root.
set -euo pipefail

packages=(
    # Build
    g++ cmake ninja-build pkg-config ccache python3
    juce-modules-source juce-tools
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    googletest libgtest-dev libbenchmark-dev
    # Run: the title bar's typeface, a JACK server, and a virtual display for machines without one
    fonts-roboto xfonts-base jackd2 xvfb
    # Tests: window driving, screenshots, recording JACK ports, a window manager, a third-party
    # instrument, the stacks of a host that stopped answering, and ALSA's plug-ins as a desktop
    # has them (the tests pin their own ALSA configuration, and prove it by passing with these)
    xdotool wmctrl imagemagick x11-utils openbox jack-capture dpf-plugins-vst gdb libasound2-plugins
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
