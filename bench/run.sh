#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Builds the host Release in build/release and runs every benchmark: the audio path's
# micro-benchmarks (medians over repetitions, in a private X display) and the process
# measurements. Extra arguments go to fenlow_bench, e.g. --benchmark_filter=hostBlock.
#
#   bench/run.sh [fenlow_bench arguments...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${FENLOW_BENCH_BUILD:-$root/build/release}"

"$root/scripts/install-deps.sh" test

export CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENLOW_BUILD_TESTS=ON \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" --target fenlow_bench FenlowHost fenlow_standin fenlow_standin_slow_open

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores online)"
echo

"$root/tests/with-devices.sh" -- "$build/bench/fenlow_bench" \
    --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true "$@" 2>&1 | grep -v '^\(Attempting\|Creating\|Initialising\) ' 

echo
"$root/bench/measure-process.sh" "$build"

echo
"$root/bench/measure-instrument-check.sh" "$build"
