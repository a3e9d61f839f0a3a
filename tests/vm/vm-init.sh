#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The emulated machine's init (see run-in-vm.sh): loads the modules, puts the host's root under
# a memory overlay, runs the one command and powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

while read -r module; do insmod "$module"; done < /modules

mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /lower
mount -t tmpfs -o size=512m upper /upper
mkdir -p /upper/data /upper/work
mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work overlay /newroot

mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs shm /newroot/dev/shm
mount -t tmpfs run /newroot/run

# The folder the command and its results pass through, at the same path as outside.
exchange=$(sed -n 's/.*fenlow.exchange=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p "/newroot$exchange"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 exchange "/newroot$exchange"
ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up

chroot /newroot /bin/bash "$exchange/command" > "/newroot$exchange/output" 2>&1
echo $? > "/newroot$exchange/status"
sync
poweroff -f
