#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs a command with a private /dev/shm when the system allows it (root, or user namespaces).
# JACK keeps its server registry, sockets and shared memory there, and that registry is shared by
# every JACK server on the machine: a concurrent test run that kills its server or a client at the
# wrong moment can corrupt it for everybody. Without the permission the command runs as it is.
#
#   isolated.sh command [args...]
set -euo pipefail

if [[ "${FENLOW_TEST_ISOLATED:-}" != "1" ]] && command -v unshare >/dev/null 2>&1 \
   && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private \
        env FENLOW_TEST_ISOLATED=1 bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' isolated "$@"
fi

FENLOW_TEST_ISOLATED=1 exec "$@"
