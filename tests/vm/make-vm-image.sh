#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Makes the emulated machine's kernel and initramfs in the given folder, once: Debian's kernel
# package is downloaded and unpacked there (never installed), and the initramfs holds busybox,
# the modules the machine loads and an init that runs one command (see run-in-vm.sh).
set -euo pipefail

cache=$1
here=$(cd "$(dirname "$0")" && pwd)

# Made again when its init or this script changed since.
[[ -f $cache/vmlinuz && -f $cache/initramfs.gz && $cache/initramfs.gz -nt $here/vm-init.sh
   && $cache/initramfs.gz -nt $here/make-vm-image.sh ]] && exit 0

work=$(mktemp -d "$cache/make.XXXXXX")
trap 'rm -rf "$work"' EXIT

package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }')
ls "$cache"/"$package"_*.deb >/dev/null 2>&1 || (cd "$cache" && apt-get download "$package" >/dev/null)
dpkg-deb -x "$cache"/"$package"_*.deb "$work/kernel"
version=${package#linux-image-}
modules=$work/kernel/lib/modules/$version

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,lower,upper,newroot,exchange} "$root/lib/modules/$version"
cp /bin/busybox "$root/bin/busybox"

# Each module after the modules it depends on (the "depends=" of its own .modinfo; the package
# has no modules.dep, which only depmod makes when the kernel is installed). A module that is not
# there is built into the kernel.
wanted=(virtio_pci 9pnet_virtio 9p overlay snd-timer snd-hrtimer snd-seq snd-seq-dummy snd-virmidi snd-aloop
        xhci-pci snd-usb-audio)
loaded=" "
: > "$root/modules"
add() {
    local name=$1 path file dep
    path=$(find "$modules/kernel" -name "${name//-/_}.ko*" -o -name "${name//_/-}.ko*" | head -n 1)
    [[ -z $path || $loaded == *" ${name//-/_} "* ]] && return 0
    loaded+="${name//-/_} "
    file=$(basename "$path")
    case $file in
        *.xz) xz -dc "$path" > "$root/lib/modules/$version/${file%.xz}"; file=${file%.xz} ;;
        *.zst) zstd -qdc "$path" > "$root/lib/modules/$version/${file%.zst}"; file=${file%.zst} ;;
        *) cp "$path" "$root/lib/modules/$version/$file" ;;
    esac
    for dep in $(tr '\0' '\n' < "$root/lib/modules/$version/$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
        add "$dep"
    done
    echo "/lib/modules/$version/$file" >> "$root/modules"
}
for m in "${wanted[@]}"; do add "$m"; done

cp "$here/vm-init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.gz"

cp "$work/kernel/boot/vmlinuz-$version" "$work/vmlinuz"
mv "$work/initramfs.gz" "$cache/initramfs.gz"
mv "$work/vmlinuz" "$cache/vmlinuz"
