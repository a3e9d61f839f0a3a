#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs the audio-thread priority tests once for each kind of user:
#   run-as.sh <fenlow_priority_tests>
# - root, which may use SCHED_FIFO whatever its RLIMIT_RTPRIO;
# - "nobody" with RLIMIT_RTPRIO 0 and no real-time service (a user outside the audio group);
# - "nobody" with RLIMIT_RTPRIO 40 (an audio group whose limit is below what the host asks);
# - "nobody" with RLIMIT_RTPRIO 0 and the real rtkit-daemon on a private system bus, with polkitd
#   reading, in a mount namespace of its own, one rule that lets "nobody" have real-time (a
#   desktop's polkit grants it to the active session's user).
# Needs root, setpriv, prlimit, unshare, dbus-daemon, rtkit and polkitd. A case this machine cannot
# set up (raising RLIMIT_RTPRIO needs CAP_SYS_RESOURCE) is said so, loudly, and not counted.
set -euo pipefail

binary=$1
[[ $(id -u) -eq 0 ]] || { echo "run-as.sh: must run as root, to run the tests as other users" >&2; exit 2; }

work=$(mktemp -d /tmp/fenlow-priority-XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The binary is run by another user: it must be reachable by everyone.
chmod 755 "$work"
cp "$binary" "$work/tests"
chmod 755 "$work/tests"

# No case may reach the machine's own system bus.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus

status=0
run() {
    local label=$1 expected=$2 priority=$3
    shift 3
    echo "== $label: expecting $expected"
    if ! env HOME="$work" FENLOW_EXPECTED_AUDIO_THREAD="$expected" FENLOW_EXPECTED_PRIORITY="$priority" \
         "$@" "$work/tests"; then
        echo "== $label: FAILED"
        status=1
    fi
}
asNobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

run "root" fifo 60 prlimit --rtprio=0
run "unprivileged, RLIMIT_RTPRIO 0, no real-time service" normal 0 prlimit --rtprio=0 "${asNobody[@]}"

if prlimit --rtprio=40 true 2>/dev/null; then
    run "unprivileged, RLIMIT_RTPRIO 40" fifo 40 prlimit --rtprio=40 "${asNobody[@]}"
else
    echo "== NOT TRIED here: unprivileged, RLIMIT_RTPRIO 40: this machine may not raise RLIMIT_RTPRIO (no CAP_SYS_RESOURCE); the ctest vm.audio_thread_priority_limit runs it in the emulated machine"
fi

# The real-time service on a private system bus.
bus=$work/system_bus_socket
cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
mkdir -m 755 "$work/polkit-rules"
cat > "$work/polkit-rules/50-fenlow-test.rules" <<'RULES'
polkit.addRule(function (action, subject) {
    if (action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" && subject.user == "nobody")
        return polkit.Result.YES;
});
RULES
chmod 644 "$work/polkit-rules/50-fenlow-test.rules"

waitForName() {
    local name=$1 tries
    for tries in $(seq 200); do
        if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
               "string:$name" 2>/dev/null | grep -q "boolean true"; then
            return 0
        fi
        sleep 0.1
    done
    echo "run-as.sh: $name did not appear on the private system bus" >&2
    return 1
}

dbus-daemon --config-file="$work/bus.conf" --nofork > "$work/bus.log" 2>&1 &
pids+=($!)
for tries in $(seq 200); do [[ -S $bus ]] && break; sleep 0.1; done
chmod 666 "$bus"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$bus

unshare --mount sh -c "mount --bind '$work/polkit-rules' /etc/polkit-1/rules.d && exec /usr/lib/polkit-1/polkitd --no-debug" \
    > "$work/polkitd.log" 2>&1 &
pids+=($!)
# rtkit-daemon limits its own resources (no file size at all) unless told not to, and its log
# goes to a file here.
/usr/libexec/rtkit-daemon --stderr --no-canary --no-chroot --no-drop-privileges --no-limit-resources \
    > "$work/rtkit.log" 2>&1 &
pids+=($!)

if waitForName org.freedesktop.PolicyKit1 && waitForName org.freedesktop.RealtimeKit1; then
    run "unprivileged, RLIMIT_RTPRIO 0, real-time service" service 20 prlimit --rtprio=0 "${asNobody[@]}"
else
    status=1
fi
[[ $status -eq 0 ]] || { echo "== logs:"; tail -n 20 "$work"/*.log; }
exit $status
