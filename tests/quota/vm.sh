#!/usr/bin/env bash
# drovek against real disk quotas. The kernel that builds run on may have
# none, so Debian's own kernel (linux-image-amd64) is booted in QEMU under
# software emulation (tests/vm/machine.sh), with an initramfs made here:
# busybox, the static drovek under test, the static quota tool (qtool.c),
# the ext4, quota and virtio modules, and guest.sh as its init. The ext4 volume, made here with
# the quota and project features, is the machine's disk. The machine runs
# the cases and prints one line for each on its serial console; this script
# checks them: every figure as expected, and no answer saying that more
# space is available than the user could write.
#
# vm.sh DROVEK QTOOL WORK-FOLDER
set -uo pipefail
drovek=$1 qtool=$2 work=$3
here=$(dirname "$0")
# shellcheck source=tests/vm/machine.sh
. "$here/../vm/machine.sh"
failed=0

vm_begin "$work"
command -v mke2fs >/dev/null || skip "no mke2fs"
cp "$drovek" "$vm_root/bin/drovek"
cp "$qtool" "$vm_root/bin/qtool"
cp "$here/guest.sh" "$vm_root/init"
chmod 755 "$vm_root/init"
for module in crc32c_generic ext4 quota_v2 virtio_pci virtio_blk; do
    vm_add_module "$module" || { echo "FAIL: no module $module in $vm_modules"; exit 1; }
done

# 4 KiB blocks, so that the limits (whole MiB) fall on block boundaries,
# and no blocks kept for root.
mke2fs -q -F -t ext4 -b 4096 -m 0 -O quota,project -E quotatype=usrquota:grpquota:prjquota \
    "$work/volume.img" 64M || { echo "FAIL: mke2fs"; exit 1; }
vm_boot 1200 -drive "file=$work/volume.img,format=raw,if=virtio"

# The firmware's escape codes may lead the first line.
grep 'QUOTA-ERROR' "$vm_console" && failed=1
grep -q 'QUOTA-DONE' "$vm_console" || fail "the machine did not finish its cases"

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
    line=$(grep -o "QUOTA-CASE $name^.*" "$vm_console" | head -n 1)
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
    tail -n 60 "$vm_console"
    exit 1
fi
echo "every answer as expected, and none above what the user could write"
