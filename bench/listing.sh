#!/usr/bin/env bash
# The cost of a listing of every mounted volume, side by side: drovek
# /LIST /VOLUMES (the table, into a pipe) and /LIST /VOLUMES /CSV, against
# df -h and df -B1, on a host of nothing but healthy tmpfs, for 1,000,
# 2,000 and 4,000 of them; and /CSV without the time limit (/TIMEOUT:0: no
# prober process), which tells what the time limit's probers cost.
#
# Each size is a mount namespace of its own (unshare -m, every mount
# private) whose programs run in a root of their own (chroot): a tmpfs
# holding the N tmpfs, /usr bound from the machine's root file system,
# /proc and /dev/null, as bench/fleet.sh makes it. Every program sees the
# same N + 2 volumes.
#
# For every size and program it reports, in one run: the median and mean
# wall time of interleaved runs (interleave.c) and the instructions of
# every process of the run (valgrind --tool=callgrind); then each one's
# wall time against df -h's, the cost of each tmpfs added from one size to
# the next, and whether the goals hold: each drovek row within half of
# df -h's wall time at every size, and linear in the mounts. Beside them,
# the floor (floor_mounts.c, linked as drovek is): the whole mount table
# read, statfs of each mount, and a line a mount written, and no more.
#
# Usage: bench/listing.sh
#
# Environment:
#   DROVEK=path        use this drovek instead of building build-bench/drovek
#   MOUNTS="n ..."     the sizes (default "1000 2000 4000")
#   WARMUP=n           warm-up rounds before the timed ones (default 3)
#   RUNS=n             timed rounds, each running every program once
#                      (default 20)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

script=listing.sh
# shellcheck source=bench/common.sh
. "$here/common.sh"

run_env=(env -i PATH=/usr/bin:/bin HOME=/ LANG=C.UTF-8)
commands=("/tmp/drovek /LIST /VOLUMES" "/tmp/drovek /LIST /VOLUMES /CSV" "/tmp/drovek /LIST /VOLUMES /CSV /TIMEOUT:0"
          "/usr/bin/df -h" "/usr/bin/df -B1" "/tmp/floor list")
labels=("drovek /LIST /VOLUMES" "drovek /LIST /VOLUMES /CSV" "drovek ... /CSV /TIMEOUT:0" "df -h" "df -B1"
        "floor: table, a line a mount")
df_h=3

# ---- Inside one namespace -------------------------------------------------------
#
# listing.sh --inside N ROOT WORK OUT: mounts the root and the N tmpfs, and
# writes to OUT, one line a program: median µs, mean µs, instructions.
if [ "${1:-}" = --inside ]; then
    n=$2 root=$3 work=$4 out=$5
    mount -t tmpfs -o size=256m,mode=755 tmpfs "$root"
    mkdir "$root/usr" "$root/proc" "$root/dev" "$root/tmp" "$root/v"
    for d in bin sbin lib lib64; do
        [ -e "/$d" ] && ln -s "usr/$d" "$root/$d"
    done
    mount --bind /usr "$root/usr"
    mount -t proc proc "$root/proc"
    mknod -m 666 "$root/dev/null" c 1 3
    cp "$DROVEK" "$root/tmp/drovek"
    cp "$work/interleave" "$root/tmp/interleave"
    cp "$work/floor" "$root/tmp/floor"
    "$work/mounts" "$root/v" "$n" || die "could not mount $n tmpfs"
    for c in "${commands[@]}"; do
        # shellcheck disable=SC2086  # the commands are split on purpose
        chroot "$root" "${run_env[@]}" $c >/dev/null || die "'$c' failed in the fleet of $n (exit code $?)"
    done
    # Every program writes to /dev/null (interleave.c): the table is laid
    # out for 80 columns, as into any file or pipe.
    chroot "$root" "${run_env[@]}" /tmp/interleave "$WARMUP" "$RUNS" "${commands[@]}" >"$work/times" \
        || die "the timed runs failed"
    instructions=()
    for c in "${commands[@]}"; do
        rm -rf "$root/tmp/cg" && mkdir "$root/tmp/cg"
        # shellcheck disable=SC2086
        chroot "$root" "${run_env[@]}" valgrind --tool=callgrind --dump-before='*fork' \
            --callgrind-out-file=/tmp/cg/part.%p $c >/dev/null 2>"$work/callgrind.err" || true
        for _ in $(seq 100); do
            pgrep -f -- "--callgrind-out-file=/tmp/cg/part" >/dev/null || break
            sleep 0.1
        done
        count=$(cat "$root"/tmp/cg/part.* 2>/dev/null | awk '/^totals:/ { s += $2 } END { if (s) print s }')
        [ -n "$count" ] || { cat "$work/callgrind.err" >&2; die "no instruction count for '$c'"; }
        instructions+=("$count")
    done
    paste -d ' ' <(awk '{ print $1, $2 }' "$work/times") <(printf '%s\n' "${instructions[@]}") >"$out"
    exit 0
fi

[ "$#" -eq 0 ] || { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
[ "$(id -u)" = 0 ] || die "needs root: it mounts thousands of tmpfs in a namespace of its own"
export WARMUP=${WARMUP:-3} RUNS=${RUNS:-20}
read -r -a sizes <<<"${MOUNTS:-1000 2000 4000}"

need valgrind valgrind
need unshare util-linux
need pgrep procps
need cc gcc
need df coreutils
need musl-gcc musl-tools  # the floor program, and drovek when it is built here
if [ -z "${DROVEK:-}" ]; then
    need cmake cmake
    need ninja ninja-build
fi
build_drovek
export DROVEK

work=$(mktemp -d "${TMPDIR:-/tmp}/drovek-listing-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 "$here/interleave.c" -o "$work/interleave" -lm || die "could not build the interleaving timer"
cat >"$work/mounts.c" <<'EOF'
/* mounts FOLDER N: mounts N tmpfs at FOLDER/0000 and on, each of its own
 * size (1 MiB and 4 KiB more for each) and inode count. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    int n = atoi(argv[2]);
    for (int i = 0; i < n; i++) {
        char path[4096], options[64];
        snprintf(path, sizeof path, "%s/%04d", argv[1], i);
        snprintf(options, sizeof options, "size=%dk,nr_inodes=%d", 1024 + 4 * i, 1000 + i);
        if (mkdir(path, 0755) != 0 || mount("tmpfs", path, "tmpfs", 0, options) != 0) {
            perror(path);
            return 1;
        }
    }
    return 0;
}
EOF
cc -O2 "$work/mounts.c" -o "$work/mounts" || die "could not build the mounter"
build_musl "$here/floor_mounts.c" "$work/floor" || die "could not build the floor program"

for n in "${sizes[@]}"; do
    say "listing of $n tmpfs: $RUNS interleaved rounds after $WARMUP, then callgrind"
    root=$work/root-$n
    mkdir "$root"
    unshare -m --propagation private "${BASH_SOURCE[0]}" --inside "$n" "$root" "$work" "$work/result-$n" \
        || die "the listing of $n failed"
    rmdir "$root"
done

# ---- Report ---------------------------------------------------------------------

group() { printf '%d' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }
field() { sed -n "$(($2 + 1))p" "$work/result-$1" | cut -d ' ' -f "$3"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "drovek's listing over many mounts, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r)"
echo "tools:   $(valgrind --version), $(df --version | head -n 1)"
echo "time:    $RUNS interleaved rounds after $WARMUP warm-up rounds; every program sees the N tmpfs, / and /usr"
echo
printf "%-28s  %6s  %10s  %10s  %10s  %14s  %10s  %9s\n" program mounts "median ms" "mean ms" "µs/mount" \
    instructions "/mount" "/ df -h"
for n in "${sizes[@]}"; do
    for i in "${!labels[@]}"; do
        median=$(field "$n" "$i" 1) mean=$(field "$n" "$i" 2) count=$(field "$n" "$i" 3)
        printf "%-28s  %6s  %10s  %10s  %10s  %14s  %10s  %9s\n" "${labels[$i]}" "$(group "$n")" \
            "$(calc %.2f "$median / 1000")" "$(calc %.2f "$mean / 1000")" "$(calc %.2f "$median / $n")" \
            "$(group "$count")" "$(group "$((count / n))")" "$(calc %.2f "$median / $(field "$n" "$df_h" 1)")"
    done
done
echo
echo "each tmpfs added, from one size to the next (median µs, instructions)"
for i in "${!labels[@]}"; do
    line=$(printf "%-28s" "${labels[$i]}")
    for ((k = 1; k < ${#sizes[@]}; k++)); do
        a=${sizes[$((k - 1))]} b=${sizes[$k]}
        line+=$(printf "  %s→%s: %s µs, %s" "$a" "$b" \
            "$(calc %.2f "($(field "$b" "$i" 1) - $(field "$a" "$i" 1)) / ($b - $a)")" \
            "$(group "$(( ($(field "$b" "$i" 3) - $(field "$a" "$i" 3)) / (b - a) ))")")
    done
    echo "$line"
done
echo
for i in 0 1; do
    verdict=met
    for n in "${sizes[@]}"; do
        awk -v d="$(field "$n" "$i" 1)" -v f="$(field "$n" $df_h 1)" 'BEGIN { exit !(d <= 0.5 * f) }' ||
            verdict="NOT met"
    done
    echo "goal (${labels[$i]} within 0.5 × df -h's wall time, every size): $verdict"
    # Linear: the instructions of each tmpfs added (repeatable, unlike the
    # times) stay within 10 % from one step to the next, the times within 25 %.
    verdict=met
    [ "${#sizes[@]}" -ge 3 ] || verdict="n/a (three sizes are needed)"
    for ((k = 2; k < ${#sizes[@]}; k++)); do
        a=${sizes[$((k - 2))]} b=${sizes[$((k - 1))]} c=${sizes[$k]}
        awk -v ia="$(field "$a" "$i" 3)" -v ib="$(field "$b" "$i" 3)" -v ic="$(field "$c" "$i" 3)" \
            -v ta="$(field "$a" "$i" 1)" -v tb="$(field "$b" "$i" 1)" -v tc="$(field "$c" "$i" 1)" \
            -v a="$a" -v b="$b" -v c="$c" 'BEGIN {
                first = (ib - ia) / (b - a); second = (ic - ib) / (c - b)
                tfirst = (tb - ta) / (b - a); tsecond = (tc - tb) / (c - b)
                exit !(second <= 1.10 * first && tsecond <= 1.25 * tfirst) }' || verdict="NOT met"
    done
    echo "goal (${labels[$i]} linear in the mounts): $verdict"
done
