#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Builds the whole tree (JUCE, host, stand-in instruments, tests) with one sanitizer and runs the
# test suite in that build:
#   address  AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer
#   thread   ThreadSanitizer
# Any report fails the test that caused it: the first report ends the process with an error.
# Suppressions (tests/sanitizers/*.supp) cover framework and system-library code only.
#
#   scripts/test-sanitized.sh address|thread [extra ctest arguments]
# The build goes to $FENLOW_BUILD_DIR, by default build/asan or build/tsan in the source tree;
# $FENLOW_BUILD_TARGETS, when set, limits the build to those targets.
set -euo pipefail

kind="${1:-}"
case "$kind" in
    address) short=asan ;;
    thread)  short=tsan ;;
    *) echo "usage: $0 address|thread [ctest arguments]" >&2; exit 2 ;;
esac
shift

root=$(cd "$(dirname "$0")/.." && pwd)
build="${FENLOW_BUILD_DIR:-$root/build/$short}"
suppressions="$root/tests/sanitizers"

"$root/scripts/install-deps.sh" test

export CCACHE_NOHASHDIR=true
# The benchmarks measure a Release build; a sanitized one never runs them.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFENLOW_SANITIZE="$kind" \
      -DFENLOW_BUILD_BENCHMARKS=OFF \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" ${FENLOW_BUILD_TARGETS:+--target $FENLOW_BUILD_TARGETS}

# Every process started by the tests inherits these: the in-process test binary, the host under
# the end-to-end harness, and the stand-in instruments that either loads.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$suppressions/tsan.supp:print_suppressions=0"

cd "$build"
ctest --output-on-failure --timeout 1800 "$@"
