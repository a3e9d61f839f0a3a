#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs one command inside a small emulated machine that has the kernel's sound system: the
# sequencer (snd-seq, with its dummy client, its timer on hrtimer and snd-virmidi's ports) and
# the loopback card (snd-aloop). QEMU without KVM boots Debian's own kernel with a busybox
# initramfs; the machine's root is the host's, read-only over 9p under a memory overlay, so every
# installed program and this build are there at the same paths.
#
#   run-in-vm.sh <cache dir> <command> [args...]
#
# The command runs as root in the current directory with this environment's PATH, with the
# sound modules loaded. Its standard output and error come back here; so does its exit status.
# The kernel and the initramfs are made once and kept in <cache dir>.
#
# The machine also has a USB host controller with nothing plugged in, and an audio back-end that
# writes to usb-audio.wav in $FENLOW_VM_EXCHANGE: the command plugs in a USB audio interface
# (QEMU's "usb-audio") and pulls it out through QEMU's monitor (vm-monitor-relay.py).
set -euo pipefail

cache=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$cache"

"$here/make-vm-image.sh" "$cache"

exchange=$(mktemp -d /tmp/fenlow-vm.XXXXXX)
monitor=$exchange.monitor
qemuPid=
relayPid=
keep=
cleanup() {
    [[ -n $qemuPid ]] && kill "$qemuPid" 2>/dev/null || true
    [[ -n $relayPid ]] && kill "$relayPid" 2>/dev/null || true
    rm -f "$monitor"
    [[ -n $keep ]] || rm -rf "$exchange"
}
trap cleanup EXIT

# The command, with its arguments quoted, and the environment it needs.
{
    printf 'export PATH=%q\n' "$PATH"
    for name in $(compgen -e | grep -E '^(FENLOW_|GTEST_|PYTHON)' || true); do
        printf 'export %s=%q\n' "$name" "${!name}"
    done
    printf 'export FENLOW_VM_INSIDE=1\n'
    printf 'export FENLOW_VM_EXCHANGE=%q\n' "$exchange"
    # What the command leaves in its temporary folders outlives the machine when it fails.
    printf 'mkdir -p %q/tmp && export TMPDIR=%q/tmp\n' "$exchange" "$exchange"
    printf 'cd %q\n' "$PWD"
    printf '%q ' "$@"
    printf '\n'
} > "$exchange/command"

# Pure emulation: these machines have no KVM. Two emulated processors run on host threads of
# their own; the console is the serial port, shown only when the machine fails to start.
qemu-system-x86_64 \
    -machine q35 -accel tcg,thread=multi -smp 2 -m 1536 \
    -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 fenlow.exchange=$exchange" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$exchange",mount_tag=exchange,security_model=none,multidevs=remap \
    -nographic -no-reboot -nodefaults -serial file:"$exchange/console" \
    -device virtio-rng-pci \
    -device qemu-xhci,id=xhci -audiodev wav,id=usbsound,path="$exchange/usb-audio.wav" \
    -monitor unix:"$monitor",server,nowait &
qemuPid=$!
python3 "$here/vm-monitor-relay.py" "$exchange" "$monitor" &
relayPid=$!
wait "$qemuPid" || true
qemuPid=
kill "$relayPid" 2>/dev/null || true
wait "$relayPid" 2>/dev/null || true
relayPid=

if [[ ! -f $exchange/status ]]; then
    echo "run-in-vm.sh: the emulated machine ended without running the command; its console:" >&2
    cat "$exchange/console" >&2 || true
    exit 125
fi

cat "$exchange/output"
status=$(cat "$exchange/status")
if [[ $status != 0 ]]; then
    keep=1
    echo "run-in-vm.sh: the command failed with status $status; its temporary files are in $exchange/tmp" >&2
fi
exit "$status"
