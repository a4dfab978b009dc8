#!/usr/bin/env bash
# drovek on a hard NFS mount whose server has stopped: every call on such a
# mount waits in the kernel until the server is back, so that the program
# must give up on it within its limit, answer about the other volumes, and
# leave no process behind. No NFS server runs here: the machine booted
# (tests/vm/machine.sh) serves the export to itself, with the kernel's nfsd
# and Debian's rpc.nfsd, rpc.mountd and exportfs (nfs-kernel-server), and
# runs the cases of guest.sh; this script checks the lines they print.
#
# vm.sh DROVEK WORK-FOLDER
set -uo pipefail
drovek=$1 work=$2
here=$(dirname "$0")
# shellcheck source=tests/vm/machine.sh
. "$here/../vm/machine.sh"
failed=0

vm_begin "$work"
for program in /usr/sbin/rpc.nfsd /usr/sbin/rpc.mountd /usr/sbin/exportfs; do
    [[ -x $program ]] || skip "no $program (nfs-kernel-server)"
done
for module in nfsd nfsv4; do
    vm_add_module "$module" || { echo "FAIL: no module $module in $vm_modules"; exit 1; }
done
# df is Debian's own (coreutils), as people run it, over busybox's.
for program in /usr/sbin/rpc.nfsd /usr/sbin/rpc.mountd /usr/sbin/exportfs /bin/df; do
    vm_add_program "$program" || { echo "FAIL: cannot copy $program and its libraries"; exit 1; }
done
cp "$drovek" "$vm_root/bin/drovek"
cp "$here/guest.sh" "$vm_root/init"
chmod 755 "$vm_root/init"
vm_boot 900

grep 'NFS-ERROR' "$vm_console" && failed=1
grep -q 'NFS-DONE' "$vm_console" || fail "the machine did not finish its cases"

# The limit the hung cases give drovek (/TIMEOUT:3): a run must have waited
# it out, and end before it has passed twice; drovek takes 3.02 s here, and
# a run that waits the limit again for a second question is caught.
limit=3
# name^exit code^standard output^standard error, as glob patterns; the
# lines of the output are joined by ~.
no_answer="Drovek: no answer about '/mnt/nfs' within $limit s"
expected=(
    "up-all^0^*,*,16777216,*^"
    "up-query^0^^"
    "up-volumes^0^DISK OK - 5 volumes OK | *'/mnt/nfs'=*B;;;0;16777216 *^"
    "gb^1^^$no_answer"
    "query^1^^$no_answer"
    "volumes^3^DISK UNKNOWN - '/mnt/nfs' no answer within $limit s; 4 other volumes OK | *'/mnt/tmp'=8388608B;;;0;8388608 *~UNKNOWN: '/mnt/nfs' no answer within $limit s^"
)
for row in "${expected[@]}"; do
    IFS='^' read -r name want_code want_out want_err <<<"$row"
    line=$(grep -o "NFS-CASE $name^.*" "$vm_console" | head -n 1)
    if [[ -z $line ]]; then
        fail "$name: no result"
        continue
    fi
    echo "$line"
    IFS='^' read -r _ code seconds out err left state waited left_after <<<"$line"
    ((code == want_code)) || fail "$name: drovek exited $code, expected $want_code"
    # shellcheck disable=SC2053  # the expected texts are patterns
    [[ $out == $want_out ]] || fail "$name: standard output '$out', expected '$want_out'"
    # shellcheck disable=SC2053
    [[ $err == $want_err ]] || fail "$name: standard error '$err', expected '$want_err'"
    [[ $name == up-* ]] && continue
    awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s >= l - 0.1 && s < 2 * l) }' ||
        fail "$name: drovek ended after $seconds s, with a limit of $limit s"
    # The mount did hang: a stat -f begun just before drovek still waits.
    [[ $state == D ]] || fail "$name: the stat -f of the mount is '$state' after $waited s, not waiting (D)"
    awk -v s="$waited" -v l="$limit" 'BEGIN { exit !(s >= l) }' ||
        fail "$name: the stat -f of the mount was looked at after $waited s only"
    ((left == 0)) || fail "$name: $left drovek processes left once it ended"
    ((left_after == 0)) || fail "$name: $left_after drovek processes left once the server was back"
done
IFS='^' read -r df_code df_seconds <<<"$(grep -o 'NFS-DF .*' "$vm_console" | head -n 1 | cut -c 8-)"
echo "df on the hung mount (timeout 10 df, not checked): exit ${df_code:-?} after ${df_seconds:-?} s"
if ((failed)); then
    echo "--- the machine's console:"
    tail -n 60 "$vm_console"
    exit 1
fi
echo "every run on the hung mount ended in time with its answer, and left nothing behind"
