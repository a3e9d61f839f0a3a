#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The audio thread's priority for an unprivileged user whose RLIMIT_RTPRIO (40) is below the
# priority the host asks for (60), as an audio group's limits often are: the thread is made
# SCHED_FIFO at 40, and nothing is said on standard error. Raising the limit needs
# CAP_SYS_RESOURCE, which root has inside the emulated machine only, so this runs there
# (run-in-vm.sh); the other kinds of user are tests/priority/run-as.sh's. Nothing here is timed.
#
#   priority-limit.sh <fenlow_priority_tests>
set -euo pipefail

binary=$1
[[ ${FENLOW_VM_INSIDE:-} == 1 ]] || { echo "priority-limit.sh: runs inside tests/vm/run-in-vm.sh" >&2; exit 2; }

work=$(mktemp -d /tmp/fenlow-priority-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Run by another user: the copy must be reachable by everyone. No system bus, so no real-time
# service can answer in its place.
chmod 755 "$work"
install -m 755 "$binary" "$work/tests"

env HOME="$work" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
    FENLOW_EXPECTED_AUDIO_THREAD=fifo FENLOW_EXPECTED_PRIORITY=40 \
    prlimit --rtprio=40 setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$work/tests"
