#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Puts the stand-in instrument at the host's fixed path (~/.vst/Fenlow.so) when nothing is there.
# An instrument that is already installed is never overwritten.
#
#   scripts/install-standin.sh path/to/FenlowStandIn.so
set -euo pipefail

source="$1"
target="$HOME/.vst/Fenlow.so"

if [[ -e "$target" || -L "$target" ]]; then
    echo "An instrument is already installed at $target; leaving it as it is."
    exit 0
fi

mkdir -p "$(dirname "$target")"
cp "$source" "$target.partial"
mv -n "$target.partial" "$target"
rm -f "$target.partial"
echo "Installed the stand-in instrument at $target."
