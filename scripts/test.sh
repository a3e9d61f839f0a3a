#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what is missing, builds the host, its stand-in instrument and its tests (Debug, so the
# framework's assertions and leak checks are live), and runs the whole test suite.
#
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/debug"

"$root/scripts/install-deps.sh" test

# Builds in other folders of the same sources share the compiler cache.
export CCACHE_NOHASHDIR=true

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build"

cd "$build"
ctest --output-on-failure --timeout 900 "$@"
