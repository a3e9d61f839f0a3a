#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Installs what is missing, builds the host (Release), puts the stand-in instrument at the fixed
# path when no instrument is there, and starts the host.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" --target FenlowHost fenlow_standin

"$root/scripts/install-standin.sh" "$build/plugins/FenlowStandIn.so"

exec "$build/FenlowHost_artefacts/Release/FenlowHost"
