#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs, from Debian's packages, what one use of the repository needs:
#
#   install-deps.sh run       building and running the host (the default)
#   install-deps.sh package   that, and building its Debian package
#   install-deps.sh test      that, and the test toolchain
#
# Does nothing when everything is there already; uses sudo when not run as root.
set -euo pipefail

runPackages=(
    g++ cmake ninja-build pkg-config ccache
    juce-modules-source juce-tools
    libasound2-dev libjack-jackd2-dev libpipewire-0.3-dev libdbus-1-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    # The title bar's typeface, a JACK server, and a virtual display for machines without one
    fonts-roboto xfonts-base jackd2 xvfb
)
# CPack's DEB generator: dpkg-shlibdeps computes the dependencies, `file` finds the binaries;
# Debian's checkers of a package, of its AppStream metadata and of its desktop entry.
packagePackages=(dpkg-dev file lintian appstream desktop-file-utils)
# The test frameworks, window driving and screenshots, recording JACK ports, a window manager,
# third-party instruments, the stacks of a host that stopped answering, the XTest extension the
# tests press keys with, ALSA's plug-ins as a desktop has them (the tests pin their own ALSA
# configuration, and prove it by passing with these), PipeWire with its JACK library, its ALSA
# plug-in, its session manager and a D-Bus daemon for the session manager's private bus, and the
# libraries that the plug-ins of the corpus test (tests/e2e/test_plugin_corpus.py) link and that
# nothing above brings: without them those files could not even be loaded. An emulated machine
# with the kernel's sound system for the tests on real MIDI ports and a real card (its kernel is
# downloaded, never installed), and ALSA's recorder for what that card plays. The desktop's
# real-time service with the policy daemon it asks, run on a private system bus by tests/priority.
# The other desktop sound server's client tools and the libraries its server needs: the server
# itself conflicts with pipewire-alsa, so its tests fetch and unpack it privately
# (tests/e2e/e2e_pulseaudio.py), run it with a null sink and reach it through ALSA's pulse plug-in.
# A bare Debian root to install the package on (tests/e2e/test_bare_debian.py).
# A desktop's display settings without a desktop: an XSETTINGS daemon and the X resource loader.
testPackages=(
    python3 googletest libgtest-dev libbenchmark-dev libxtst-dev
    xdotool wmctrl imagemagick x11-utils openbox jack-capture dpf-plugins-vst gdb
    libasound2-plugins pipewire pipewire-bin pipewire-jack pipewire-alsa wireplumber dbus-daemon
    libfftw3-single3 libmxml1
    qemu-system-x86 busybox-static cpio alsa-utils
    rtkit polkitd
    pulseaudio-utils libwrap0 libtdb1
    debootstrap
    xsettingsd x11-xserver-utils
)

case "${1:-run}" in
    run) packages=("${runPackages[@]}") ;;
    package) packages=("${runPackages[@]}" "${packagePackages[@]}") ;;
    test) packages=("${runPackages[@]}" "${packagePackages[@]}" "${testPackages[@]}") ;;
    *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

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
