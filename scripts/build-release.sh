#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what the given use needs (see install-deps.sh), configures the Release build in
# build/release and builds the given targets. Shared by run.sh and package.sh.
#
#   scripts/build-release.sh run|package <target>...
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
use="$1"
shift

"$root/scripts/install-deps.sh" "$use"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENLOW_BUILD_TESTS=OFF \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" --target "$@"
