#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what building the package needs, builds the host (Release) in build/release and makes
# its Debian package there: build/release/fenlowhost_<version>_amd64.deb.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/build-release.sh" package FenlowHost
(cd "$build" && cpack -G DEB)
ls "$build"/fenlowhost_*.deb
