#!/bin/sh
# The init of the virtual machine that tests drovek on a hard NFS mount
# whose server has stopped. The machine is its own NFSv4 server, on its
# loopback only (nfsd, rpc.mountd and exportfs; an NFSv4-only server needs
# no rpcbind), and exports a tmpfs of 16 MiB that it mounts `hard` on
# /mnt/nfs, beside a healthy tmpfs of 8 MiB on /mnt/tmp. drovek is asked
# while the server is up; then each case stops the server (rpc.nfsd 0: its
# threads end and its sockets close, and every call on the mount waits in
# the kernel for it to come back), runs drovek with a limit of 3 s beside a
# `stat -f` of the mount that shows the hang, starts the server again, and
# waits for that stat to end. One line per run goes to the serial console
# for vm.sh to check, fields split by ^ and output lines joined by ~:
#   NFS-CASE name^exit code^seconds^standard output^standard error^
#            drovek processes after the run^state of the stat (D: waiting)^
#            seconds the stat has waited^drovek processes once the server is back
#            (given 5 s to end)
# and one line about df on the hung mount, which is reported, not checked:
#   NFS-DF exit code^seconds
# Then the machine powers itself off.
export PATH=/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

while read -r module; do
    insmod "/lib/modules/$module.ko" || echo "NFS-ERROR cannot load $module"
done </lib/modules/order
ip link set lo up

mkdir -p /export /mnt/nfs /mnt/tmp /etc /var/lib/nfs/v4recovery
: >/etc/exports
: >/var/lib/nfs/etab
mount -t tmpfs -o size=16m tmpfs /export
mount -t tmpfs -o size=8m tmpfs /mnt/tmp
mount -t nfsd nfsd /proc/fs/nfsd
# Opening a file waits out the server's grace after each start: the
# shortest there is, 10 s, not 90.
echo 10 >/proc/fs/nfsd/nfsv4gracetime
exportfs -o rw,fsid=0,no_subtree_check,no_root_squash 127.0.0.1:/export || echo "NFS-ERROR exportfs"
rpc.mountd -N 2 -N 3 || echo "NFS-ERROR rpc.mountd"

server_start() {
    rpc.nfsd -N 3 -H 127.0.0.1 -p 2049 4 || echo "NFS-ERROR rpc.nfsd"
}
server_start
if ! mount -t nfs4 -o hard,vers=4.2,sec=sys,addr=127.0.0.1,clientaddr=127.0.0.1 127.0.0.1:/ /mnt/nfs; then
    echo "NFS-ERROR cannot mount the export"
    poweroff -f
fi
# Every socket that listens (TCP) or is bound to take datagrams (UDP) is on
# the loopback: 127.0.0.1, or ::1 as IPv6 writes it.
awk '($4 == "0A" || $4 == "07") && $2 !~ /^(0100007F|00000000000000000000000001000000):/ {
    print "NFS-ERROR listening on " $2 }' /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6

now() {
    read -r up _ </proc/uptime
    echo "$up"
}
since() {
    awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.2f", to - from }'
}
# The processes named drovek, their ids on one line.
drovek_pids() {
    for comm in /proc/[0-9]*/comm; do
        [ "$(cat "$comm" 2>/dev/null)" = drovek ] || continue
        pid=${comm#/proc/}
        printf "%s " "${pid%/comm}"
    done
}
# How many processes named drovek there are but for those in $1 (from
# drovek_pids), so that one left by an earlier case is not counted again.
drovek_count() {
    n=0
    for pid in $(drovek_pids); do
        case " $1 " in
        *" $pid "*) ;;
        *) n=$((n + 1)) ;;
        esac
    done
    echo $n
}
# The state of process $1 (D: waiting in the kernel, Z: ended), or gone.
state_of() {
    state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)
    echo "${state:-gone}"
}

# run NAME ARGS...: drovek with ARGS, ended by SIGKILL should it outlast
# 20 s, its output and timing in $run_line.
run() {
    name=$1
    shift
    start=$(now)
    out=$(timeout -s KILL 20 drovek "$@" 2>/tmp/err </dev/null)
    code=$?
    run_line="$name^$code^$(since "$start")^$(printf '%s' "$out" | tr '\n' '~')^$(tr '\n' '~' </tmp/err | sed 's/~$//')"
}

run up-all /mnt/nfs /all
echo "NFS-CASE $run_line"
run up-query 1 MB on /mnt/nfs
echo "NFS-CASE $run_line"
run up-volumes /VOLUMES /PLUGIN
echo "NFS-CASE $run_line"

# hung NAME ARGS...: the case on the hung mount, from a server stopped to
# one running again.
hung() {
    earlier=$(drovek_pids)
    rpc.nfsd 0 || echo "NFS-ERROR cannot stop the server"
    stat -f /mnt/nfs >/dev/null 2>&1 &
    stat_pid=$!
    stat_start=$(now)
    run "$@"
    left=$(drovek_count "$earlier")
    stat_state=$(state_of $stat_pid)
    stat_waited=$(since "$stat_start")
    if [ "$1" = gb ]; then
        start=$(now)
        timeout 10 df /mnt/nfs >/dev/null 2>&1
        echo "NFS-DF $?^$(since "$start")"
    fi
    server_start
    while_for 600 stat_waits
    if stat_waits; then
        echo "NFS-ERROR the mount still hangs 60 s after the server started again"
        kill -9 $stat_pid
    fi
    wait $stat_pid
    while_for 50 drovek_left
    echo "NFS-CASE $run_line^$left^$stat_state^$stat_waited^$(drovek_count "$earlier")"
}
stat_waits() {
    [ "$(state_of $stat_pid)" = D ]
}
drovek_left() {
    [ "$(drovek_count "$earlier")" != 0 ]
}
# while_for TENTHS COMMAND...: waits while COMMAND succeeds, up to TENTHS
# tenths of a second.
while_for() {
    tries=$1
    shift
    while "$@" && [ "$tries" -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
}
hung gb /mnt/nfs /gb /TIMEOUT:3
hung query 1 MB on /mnt/nfs /TIMEOUT:3
hung volumes /VOLUMES /PLUGIN /TIMEOUT:3

echo "NFS-DONE"
poweroff -f
