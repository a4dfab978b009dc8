#!/usr/bin/env bash
# drovek against real disk quotas. The kernel that builds run on may have
# none, so Debian's own kernel (linux-image-amd64) is booted in QEMU under
# software emulation, with an initramfs made here: busybox, the static
# drovek under test, the static quota tool (qtool.c), the ext4, quota and
# virtio modules, and guest.sh as its init. The ext4 volume, made here with
# the quota and project features, is the machine's disk. The machine runs
# the cases and prints one line for each on its serial console; this script
# checks them: every figure as expected, and no answer saying that more
# space is available than the user could write.
#
# vm.sh DROVEK QTOOL WORK-FOLDER
set -uo pipefail
drovek=$1 qtool=$2 work=$3
here=$(dirname "$0")

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    failed=1
}

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[[ -n $kernel ]] || skip "no Debian kernel in /boot (linux-image-amd64)"
modules=/lib/modules/${kernel#/boot/vmlinuz-}
[[ -d $modules ]] || skip "no modules for $kernel"
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (qemu-system-x86)"
[[ -x /bin/busybox ]] && ! ldd /bin/busybox >/dev/null 2>&1 || skip "no static busybox (busybox-static)"
command -v mke2fs >/dev/null && command -v cpio >/dev/null || skip "no mke2fs or cpio"

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,proc,sys,dev,mnt,tmp,lib/modules}
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
    [[ $applet == busybox ]] || ln -s busybox "$root/bin/$applet"
done
cp "$drovek" "$root/bin/drovek"
cp "$qtool" "$root/bin/qtool"
cp "$here/guest.sh" "$root/init"
chmod 755 "$root/init"

# The modules that the machine needs, each after those it needs as
# modules.dep lists them (the last first, as modprobe loads them). ext4
# asks for crc32c by name, which no modprobe here could answer.
order=()
add_module() {
    local path deps dep
    path=$(grep -m 1 -E "(^|/)$1\.ko(\.[a-z]+)?:" "$modules/modules.dep") || return 1
    deps=${path#*:}
    path=${path%%:*}
    for dep in $(printf '%s\n' $deps | tac); do
        dep=${dep##*/}
        add_module "${dep%%.ko*}" || return 1
    done
    local name=${path##*/}
    name=${name%%.ko*}
    [[ " ${order[*]} " == *" $name "* ]] && return 0
    order+=("$name")
    case $path in
    *.xz) xz -dc "$modules/$path" >"$root/lib/modules/$name.ko" ;;
    *.zst) zstd -qdc "$modules/$path" >"$root/lib/modules/$name.ko" ;;
    *) cp "$modules/$path" "$root/lib/modules/$name.ko" ;;
    esac
}
for module in crc32c_generic ext4 quota_v2 virtio_pci virtio_blk; do
    add_module "$module" || { echo "FAIL: no module $module in $modules"; exit 1; }
done
printf '%s\n' "${order[@]}" >"$root/lib/modules/order"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz" || { echo "FAIL: initramfs"; exit 1; }

# 4 KiB blocks, so that the limits (whole MiB) fall on block boundaries,
# and no blocks kept for root.
mke2fs -q -F -t ext4 -b 4096 -m 0 -O quota,project -E quotatype=usrquota:grpquota:prjquota \
    "$work/volume.img" 64M || { echo "FAIL: mke2fs"; exit 1; }

console=$work/console.log
timeout --kill-after=10 1200 qemu-system-x86_64 -accel tcg -m 512M -nographic -no-reboot -monitor none \
    -serial stdio -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -drive "file=$work/volume.img,format=raw,if=virtio" </dev/null >"$console" 2>&1
code=$?
tr -d '\r' <"$console" >"$console.txt"
((code == 0)) || echo "qemu ended with $code"

failed=0
# The firmware's escape codes may lead the first line.
grep 'QUOTA-ERROR' "$console.txt" && failed=1
grep -q 'QUOTA-DONE' "$console.txt" || fail "the machine did not finish its cases"

# name, the words of the trace
expected=(
    "hard|what the user quota leaves (quotas: user binds, group no limit, project no limit)"
    "soft-in-grace|what the user quota leaves (quotas: user binds, group no limit, project no limit)"
    "hard-by-mount-source|what the user quota leaves (quotas: user binds, group no limit, project no limit)"
    "hard-by-dev-block|what the user quota leaves (quotas: user binds, group no limit, project no limit)"
    "soft-past-grace|what the user quota leaves (quotas: user binds, group no limit, project no limit)"
    "no-quota|the volume's (quotas: user no limit, group no limit, project no limit)"
    "group|what the group quota leaves (quotas: user no limit, group binds, project no limit)"
    "project|the volume's (quotas: user no limit, group no limit, project in the volume's figures)"
    "project-file|what the project quota leaves (quotas: user no limit, group no limit, project binds)"
    "project-root|what the project quota leaves (quotas: user no limit, group no limit, project binds)"
    "user-quota-off|the volume's (quotas: user off, group no limit, project no limit)"
)
for row in "${expected[@]}"; do
    name=${row%%|*}
    words=${row#*|}
    line=$(grep -o "QUOTA-CASE $name^.*" "$console.txt" | head -n 1)
    if [[ -z $line ]]; then
        fail "$name: no result"
        continue
    fi
    echo "$line"
    IFS='^' read -r _ free expect record size at above plugin_code plugin plugin_query written trace <<<"$line"
    read -r bytes reason <<<"$written"
    IFS=',' read -r record_free record_used record_size _ <<<"$record"
    [[ $free =~ ^[0-9]+$ ]] || { fail "$name: drovek said '$free'"; continue; }
    ((free == expect)) || fail "$name: drovek says $free bytes free, expected $expect"
    [[ $bytes =~ ^[0-9]+$ ]] || { fail "$name: the fill said '$written'"; continue; }
    ((free <= bytes)) || fail "$name: drovek says $free bytes free, the user could write only $bytes ($reason)"
    [[ $reason == EDQUOT || $reason == ENOSPC ]] || fail "$name: the fill stopped with $reason"
    ((record_free == free && record_size == size && record_used == size - free)) ||
        fail "$name: the record is '$record', expected $free free of $size"
    ((at == 0)) || fail "$name: '$free b on' answered $at"
    ((above == 255)) || fail "$name: '$((free + 1)) b on' answered $above"
    [[ $plugin == *"=${free}B;;;0;${size}"* ]] || fail "$name: the plugin said '$plugin' (code $plugin_code)"
    ((plugin_query == 2)) || fail "$name: the plugin's '$((free + 1)) b on' answered $plugin_query"
    [[ $trace == "DEBUG: free space is $words" ]] || fail "$name: the trace says '$trace'"
done
if ((failed)); then
    echo "--- the machine's console:"
    tail -n 60 "$console.txt"
    exit 1
fi
echo "every answer as expected, and none above what the user could write"
