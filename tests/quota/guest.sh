#!/bin/sh
# The init of the virtual machine that tests drovek against real quotas.
# As root it mounts the ext4 volume on /dev/vda with user, group and
# project quotas enforced and sets limits; each case then runs drovek as an
# unprivileged user, in both syntaxes and as a plugin, and measures what
# that user can really write. One line per case goes to the serial
# console for vm.sh to check:
#   QUOTA-CASE name^free^expected free^record^expected size^query at free^
#              query one byte above^plugin code^plugin line^plugin query code^
#              bytes written and why it stopped^trace
# Then the machine powers itself off.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in $(cat /lib/modules/order); do
    insmod "/lib/modules/$module.ko" || echo "QUOTA-ERROR cannot load $module"
done
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
done

M=/mnt
MIB=1048576
if ! mount -t ext4 -o usrquota,grpquota,prjquota /dev/vda $M; then
    echo "QUOTA-ERROR cannot mount the volume"
    poweroff -f
fi
mkdir $M/alice $M/bob $M/carol $M/proj
chown 1000:1000 $M/alice
chown 1001:1001 $M/bob $M/proj
chown 1002:2000 $M/carol
qtool project $M/proj 42
touch $M/proj/existing
chown 1001:1001 $M/proj/existing

# case NAME UID GID PATH EXPECTED-FREE EXPECTED-SIZE FILE-TO-FILL; with
# OLD set, drovek runs as on a kernel without quotactl_fd.
case_run() {
    name=$1
    as="qtool as $2 $3 ${OLD:+/bin/qtool old-kernel}"
    path=$4
    free=$($as /bin/drovek "$path" </dev/null)
    record=$($as /bin/drovek "$path" /all </dev/null)
    trace=$($as /bin/drovek "$path" /debug </dev/null | grep 'free space is' | tr -d '\r')
    $as /bin/drovek "$free" b on "$path" </dev/null >/dev/null
    at=$?
    $as /bin/drovek "$((free + 1))" b on "$path" </dev/null >/dev/null
    above=$?
    plugin=$($as /bin/drovek "$path" /PLUGIN </dev/null)
    plugin_code=$?
    $as /bin/drovek "$((free + 1))" b on "$path" /PLUGIN </dev/null >/dev/null
    plugin_query=$?
    written=$($as /bin/qtool fill "$7")
    rm -f "$7"
    echo "QUOTA-CASE $name^$free^$5^$record^$6^$at^$above^$plugin_code^$plugin^$plugin_query^$written^$trace"
}

# A hard limit: what it leaves beyond the usage (alice's folder is hers).
qtool set user 1000 $M $((8 * MIB)) 0
used=$(qtool used user 1000 $M)
case_run hard 1000 1000 $M/alice $((8 * MIB - used)) $((8 * MIB)) $M/alice/fill

# A soft limit exceeded, within its grace time: the hard limit still leaves room.
qtool set user 1000 $M $((8 * MIB)) $((2 * MIB))
qtool as 1000 1000 /bin/fallocate -l $((3 * MIB)) $M/alice/base
used=$(qtool used user 1000 $M)
case_run soft-in-grace 1000 1000 $M/alice $((8 * MIB - used)) $((8 * MIB)) $M/alice/fill

# A kernel without quotactl_fd: asked through the block device, found by
# the mount's source where this minimal system has no /dev/block, then by
# the system's link.
OLD=1
case_run hard-by-mount-source 1000 1000 $M/alice $((8 * MIB - used)) $((8 * MIB)) $M/alice/fill
mkdir -p /dev/block
ln -s ../vda "/dev/block/$((0x$(stat -c %t /dev/vda))):$((0x$(stat -c %T /dev/vda)))"
case_run hard-by-dev-block 1000 1000 $M/alice $((8 * MIB - used)) $((8 * MIB)) $M/alice/fill
rm -r /dev/block
OLD=

# The grace time over: nothing more, and the soft limit is the size.
qtool expire user 1000 $M
case_run soft-past-grace 1000 1000 $M/alice 0 $((2 * MIB)) $M/alice/fill
rm -f $M/alice/base
qtool set user 1000 $M $((8 * MIB)) 0

# A user with no quota of any kind: the volume's figures.
sync
set -- $(qtool avail $M)
case_run no-quota 1001 1001 $M/bob "$1" "$2" $M/bob/fill

# The group's quota binds a user who has none.
qtool set group 2000 $M $((6 * MIB)) 0
used=$(qtool used group 2000 $M)
case_run group 1002 2000 $M/carol $((6 * MIB - used)) $((6 * MIB)) $M/carol/fill

# The project of a folder, for a user with no quota of their own: asked by
# the folder, and by a file in it.
qtool set project 42 $M $((5 * MIB)) 0
used=$(qtool used project 42 $M)
case_run project 1001 1001 $M/proj $((5 * MIB - used)) $((5 * MIB)) $M/proj/fill
case_run project-file 1001 1001 $M/proj/existing $((5 * MIB - used)) $((5 * MIB)) $M/proj/fill
# Root reads the project's quota itself (and is not held to it).
case_run project-root 0 0 $M/proj $((5 * MIB - used)) $((5 * MIB)) $M/proj/fill

# User quotas kept but no longer enforced: alice's limit binds nobody.
qtool off user $M
sync
set -- $(qtool avail $M)
case_run user-quota-off 1000 1000 $M/alice "$1" "$2" $M/alice/fill

echo "QUOTA-DONE"
umount $M
poweroff -f
