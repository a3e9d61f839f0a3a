#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what building the package needs, builds the host (Release) in build/release and makes
# its Debian package there: build/release/fenlowhost_<version>_amd64.deb. Then Debian's checkers
# judge it (lintian with every tag it knows, the AppStream metadata, the desktop entry): anything
# they report fails the script.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/build-release.sh" package FenlowHost FenlowInstrumentCheck fenlow_compressed_docs
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/fenlowhost_*.deb)

if ! report=$(lintian --display-info --pedantic "$deb" 2>/dev/null) || [[ -n "$report" ]]; then
    echo "$report" >&2
    exit 1
fi
appstreamcli validate --no-net --pedantic "$root/resources/com.tavimor.fenlowhost.metainfo.xml" >/dev/null
desktop-file-validate "$root/resources/fenlowhost.desktop"
echo "$deb"
