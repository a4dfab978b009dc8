#!/usr/bin/env bash
# Start-up cost of drovek, side by side with df, the monitoring plugins'
# check_disk and the smallest C program that asks the same question (the
# floor), built three ways: with glibc, dynamically and statically, and
# as a static PIE with musl, the C library drovek is linked against (the
# musl floor); and the clone floor: the musl floor's question guarded as
# drovek guards it, in a child that shares its memory, with a futex, a
# kill and a reap, and nothing more.
#
# For every program it reports, in one run:
#   instructions per run   valgrind --tool=callgrind (repeatable count), the
#                          caller's and, where a volume is asked about, its
#                          prober's after the fork (under valgrind drovek
#                          forks its prober)
#   wall time              median, mean and standard deviation of
#                          interleaved runs: each round runs every program
#                          once, one after another, starting one further
#                          along each round, so that all of them meet the
#                          same moments of a shared machine
#   peak memory            GNU time %M (maximum resident set, KiB)
#   file size              bytes of the executable
#   cpuid, syscalls        CPUID and SYSCALL instructions executed by the
#                          caller, counted by single-stepping (n/a where
#                          ptrace is refused)
# and the size of Drovek.exe, the wall-time ratios of the time-limited
# drovek run against the same run with /TIMEOUT:0, df, check_disk and the
# musl floor, the instruction ratios of the drovek rows against the floors
# and df, how much the instructions of drovek / /all and of the musl floor
# move when the environment holds 100 more variables, and the goals met or
# not. Then, as root, bench/fleet.sh: drovek /VOLUMES /PLUGIN over 1,000 to
# 4,000 mounts beside df and check_disk, with the same drovek.
#
# Usage: bench/startup.sh            (from any directory; takes no arguments)
#
# Environment:
#   DROVEK=path        use this drovek instead of building build-bench/drovek
#                      (with its symbols, so that the fork can be found)
#   DROVEK_EXE=path    use this Drovek.exe instead of building build-bench-win
#   WARMUP=n           warm-up rounds before the timed ones (default 50)
#   RUNS=n             timed rounds, each running every program once
#                      (default 1000)
#   BENCH_KEEP_ENV=1   run the programs in the caller's environment instead
#                      of the fixed small one (see below)
#   FLEET=0            leave bench/fleet.sh out (it has settings of its own:
#                      FLEET_RUNS, FLEET_WARMUP and MOUNTS become its RUNS,
#                      WARMUP and MOUNTS)
#
# The programs run in a fixed environment of three variables. A statically
# linked glibc program matches every environment variable against its
# tunables at start-up (450 to 540 instructions per variable), and dynamic
# loading and df's locale set-up depend on the environment too, so the
# counts are only comparable, and repeatable, when the environment is fixed.
set -euo pipefail

if [ "$#" -gt 0 ]; then
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
warmup=${WARMUP:-50}
runs=${RUNS:-1000}

script=startup.sh
# shellcheck source=bench/common.sh
. "$here/common.sh"

# ---- Tools ------------------------------------------------------------------

need valgrind valgrind
need callgrind_annotate valgrind
need /usr/bin/time time
check_disk=/usr/lib/nagios/plugins/check_disk
need "$check_disk" monitoring-plugins-basic
need cc gcc
need musl-gcc musl-tools
need df coreutils
if [ -z "${DROVEK:-}" ] || [ -z "${DROVEK_EXE:-}" ]; then
    need cmake cmake
    need ninja ninja-build
fi
if [ -z "${DROVEK_EXE:-}" ]; then
    need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
fi

# ---- Builds -----------------------------------------------------------------

build_drovek

if [ -z "${DROVEK_EXE:-}" ]; then
    say "building Drovek.exe (Release, MinGW-w64) in $repo/build-bench-win"
    log=$(mktemp)
    if { cmake -S "$repo" -B "$repo/build-bench-win" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROVEK_TESTS=OFF \
           -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
         && cmake --build "$repo/build-bench-win" --target drovek; } >"$log" 2>&1; then
        DROVEK_EXE=$repo/build-bench-win/Drovek.exe
    else
        tail -n 20 "$log" >&2
        say "startup.sh: the Drovek.exe build failed; its size is left out"
        DROVEK_EXE=
    fi
    rm -f "$log"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/drovek-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The program as shipped is stripped; its bytes are counted from a stripped
# copy, and the runs use the copy with symbols (the same code).
need strip binutils
strip -o "$work/drovek.stripped" "$DROVEK"

# The floor: one statvfs call and one number, as plainly as C does it.
cat >"$work/floor.c" <<'EOF'
#include <stdio.h>
#include <sys/statvfs.h>

int main(void)
{
    struct statvfs s;
    if (statvfs("/", &s) != 0)
        return 1;
    printf("%llu\n", (unsigned long long)s.f_bavail * s.f_frsize);
    return 0;
}
EOF
# The clone floor: the same question guarded as drovek guards it, with no
# more than it takes: a child that shares the program's memory (CLONE_VM)
# asks statfs, posts the answer on a futex word and waits; the program
# waits on the word within a limit, then kills and reaps the child. Built
# as the musl floor is.
cat >"$work/floor-clone.c" <<'EOF'
#define _GNU_SOURCE
#include <errno.h>
#define FUTEX_WAIT 0
#define FUTEX_WAKE 1
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static struct statfs figures;
static int answered;
static long result = -1;
static char stack[1 << 16] __attribute__((aligned(16)));

static int child(void* unused)
{
    (void)unused;
    result = syscall(SYS_statfs, "/", &figures);
    __atomic_store_n(&answered, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &answered, FUTEX_WAKE, 1);
    for (;;)
        pause();
}

int main(void)
{
    pid_t pid = clone(child, stack + sizeof stack, CLONE_VM | SIGCHLD, NULL);
    if (pid < 0)
        return 1;
    struct timespec limit = {20, 0};
    while (!__atomic_load_n(&answered, __ATOMIC_ACQUIRE))
        if (syscall(SYS_futex, &answered, FUTEX_WAIT, 0, &limit) != 0 && errno == ETIMEDOUT)
            break;
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    if (result != 0)
        return 1;
    printf("%llu\n", (unsigned long long)figures.f_bavail * figures.f_frsize);
    return 0;
}
EOF
# The floor of what a run of drovek / /all must do: the clone floor's guard
# around the question drovek asks of a path (the path opened, its volume's
# figures, the file system asked which quotas it enforces, the descriptor
# closed) and its record written: free, used and size in bytes and the
# share free. Built as the musl floor is.
cat >"$work/floor-needed.c" <<'EOF'
#define _GNU_SOURCE
#include <errno.h>
#define FUTEX_WAIT 0
#define FUTEX_WAKE 1
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/quota.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_quotactl_fd
#define SYS_quotactl_fd 443
#endif
#define Q_XGETQSTATV (('X' << 8) + 8)  /* linux/dqblk_xfs.h, which musl's headers leave out */

static struct statfs figures;
static int answered;
static long result = -1;
static char stack[1 << 16] __attribute__((aligned(16)));

static int child(void* unused)
{
    (void)unused;
    long fd = syscall(SYS_openat, AT_FDCWD, "/", O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        result = syscall(SYS_fstatfs, fd, &figures);
        char status[256] = {1};  /* struct fs_quota_statv, its version 1 */
        syscall(SYS_quotactl_fd, fd, QCMD(Q_XGETQSTATV, USRQUOTA), 0, status);
        syscall(SYS_close, fd);
    }
    __atomic_store_n(&answered, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &answered, FUTEX_WAKE, 1);
    for (;;)
        pause();
}

int main(void)
{
    pid_t pid = clone(child, stack + sizeof stack, CLONE_VM | SIGCHLD, NULL);
    if (pid < 0)
        return 1;
    struct timespec limit = {20, 0};
    while (!__atomic_load_n(&answered, __ATOMIC_ACQUIRE))
        if (syscall(SYS_futex, &answered, FUTEX_WAIT, 0, &limit) != 0 && errno == ETIMEDOUT)
            break;
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    if (result != 0)
        return 1;
    unsigned long long unit = figures.f_frsize, free = figures.f_bavail * unit, size = figures.f_blocks * unit;
    printf("%llu,%llu,%llu,%.2f\n", free, size - free, size, size != 0 ? 100.0 * (double)free / (double)size : 0.0);
    return 0;
}
EOF
# A single-stepping tracer that counts the CPUID and SYSCALL instructions a
# program executes. Both leave user space; under a hypervisor every CPUID
# is a trip to the host, which can outweigh all other start-up work.
cat >"$work/traps.c" <<'EOF'
#include <fcntl.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
            _exit(126);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    long cpuid = 0, syscalls = 0;
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status))
        return 1;
    for (;;) {
        struct user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0)
            return 1;
        long word = ptrace(PTRACE_PEEKTEXT, pid, (void*)regs.rip, 0);
        if ((word & 0xffff) == 0xa20f)
            cpuid++;
        else if ((word & 0xffff) == 0x050f)
            syscalls++;
        if (ptrace(PTRACE_SINGLESTEP, pid, 0, 0) != 0)
            return 1;
        if (waitpid(pid, &status, 0) < 0)
            return 1;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
    }
    printf("%ld %ld\n", cpuid, syscalls);
    return 0;
}
EOF
tracer=$work/traps
cc -O2 "$work/traps.c" -o "$tracer" 2>/dev/null || tracer=

# The interleaving timer (interleave.c) runs the programs in turn.
cc -O2 "$here/interleave.c" -o "$work/interleave" -lm || die "could not build the interleaving timer"

cc -O2 "$work/floor.c" -o "$work/floor" || die "could not build the floor program"
cc -O2 -static "$work/floor.c" -o "$work/floor-static" || die "could not build the static floor program"
build_musl "$work/floor.c" "$work/floor-musl" || die "could not build the musl floor program"
build_musl "$work/floor-clone.c" "$work/floor-clone" || die "could not build the clone floor program"
build_musl "$work/floor-needed.c" "$work/floor-needed" || die "could not build the floor of drovek / /all"

# ---- The programs -----------------------------------------------------------

df_bin=$(command -v df)
labels=(
    "drovek / /all"
    "drovek / /all /TIMEOUT:0"
    "drovek 1 b on c:"
    "df --output=avail -B1 /"
    "check_disk -w 10% -c 5% -p /"
    "floor: statvfs, cc -O2"
    "floor: statvfs, cc -O2 -static"
    "floor: statvfs, musl -static-pie"
    "floor: statfs in a clone, musl"
    "floor: / /all's work, musl"
)
commands=(
    "$DROVEK / /all"
    "$DROVEK / /all /TIMEOUT:0"
    "$DROVEK 1 b on c:"
    "$df_bin --output=avail -B1 /"
    "$check_disk -w 10% -c 5% -p /"
    "$work/floor"
    "$work/floor-static"
    "$work/floor-musl"
    "$work/floor-clone"
    "$work/floor-needed"
)
binaries=("$work/drovek.stripped" "$work/drovek.stripped" "$work/drovek.stripped" "$df_bin" "$check_disk"
          "$work/floor" "$work/floor-static" "$work/floor-musl" "$work/floor-clone" "$work/floor-needed")
# The rows that the ratios compare.
guarded=0 unguarded=1 df_row=3 check_disk_row=4 floor_row=5 floor_static_row=6 floor_musl_row=7 floor_clone_row=8
floor_needed_row=9
drovek_rows=(0 1 2)

if [ "${BENCH_KEEP_ENV:-0}" = 1 ]; then
    run_env=(env)
    env_note="the caller's environment ($(env | wc -l) variables)"
else
    run_env=(env -i PATH=/usr/bin:/bin HOME="${HOME:-/root}" LANG=C.UTF-8)
    env_note="env -i PATH=/usr/bin:/bin HOME=${HOME:-/root} LANG=C.UTF-8"
fi

# Every command must run and succeed before anything is measured.
for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086  # the commands are split on purpose
    "${run_env[@]}" ${commands[$i]} >/dev/null \
        || die "'${labels[$i]}' failed (exit code $?)"
done

# ---- Instructions -----------------------------------------------------------

# A forked process inherits callgrind's counts, so the count is dumped just
# before every fork: the parts of the caller and of its prober then add up
# to the instructions of the run, each counted once. The prober ends when
# the caller has; its part is written then.
# count_instructions LABEL ENV... -- COMMAND...: prints the instructions of
# one run of COMMAND in the environment ENV (an env command line).
count_instructions() {
    local label=$1 run=() n processes
    shift
    while [ "$1" != -- ]; do run+=("$1"); shift; done
    shift
    rm -rf "$work/cg" && mkdir "$work/cg"
    "${run[@]}" valgrind --tool=callgrind --dump-before='*fork' --callgrind-out-file="$work/cg/part.%p" \
        "$@" >/dev/null 2>"$work/callgrind.err" || true
    for _ in $(seq 100); do
        pgrep -f -- "$work/cg/part" >/dev/null || break
        sleep 0.1
    done
    processes=$(ls "$work"/cg | sed 's/^part\.\([0-9]*\).*/\1/' | sort -u | wc -l)
    if [ "$processes" -gt 1 ] && ! grep -q 'Trigger: --dump-before' "$work"/cg/part.*; then
        die "'$label' forked, but no fork could be found in it: give DROVEK a program with its symbols"
    fi
    n=$(cat "$work"/cg/part.* 2>/dev/null | awk '/^totals:/ { s += $2 } END { if (s) print s }')
    [ -n "$n" ] || { cat "$work/callgrind.err" >&2; die "no instruction count for '$label'"; }
    echo "$n"
}

say "counting instructions (callgrind)"
instructions=()
for i in "${!commands[@]}"; do
    if [ "$i" = "$floor_clone_row" ] || [ "$i" = "$floor_needed_row" ]; then
        instructions+=("n/a")  # valgrind ends a program that makes a clone sharing its memory
        continue
    fi
    # shellcheck disable=SC2086
    instructions+=("$(count_instructions "${labels[$i]}" "${run_env[@]}" -- ${commands[$i]})")
done
# The same run of drovek with 100 more variables in its environment, of
# the sizes a session shell has: a C library that reads the environment
# at start-up costs more per variable.
big_env=("${run_env[@]}")
for k in $(seq 100); do
    big_env+=("BENCH_VARIABLE_$k=/usr/local/share/bench/$k:/usr/share/bench/$k")
done
# shellcheck disable=SC2086
instructions_big_env=$(count_instructions "${labels[$guarded]}, 100 more variables" "${big_env[@]}" -- \
    ${commands[$guarded]})
# shellcheck disable=SC2086
floor_musl_big_env=$(count_instructions "${labels[$floor_musl_row]}, 100 more variables" "${big_env[@]}" -- \
    ${commands[$floor_musl_row]})

# ---- CPUID and system calls --------------------------------------------------

cpuids=()
syscalls=()
if [ -n "$tracer" ]; then
    say "counting CPUID and SYSCALL instructions (single-stepping)"
fi
for i in "${!commands[@]}"; do
    counts=
    if [ -n "$tracer" ]; then
        # shellcheck disable=SC2086
        counts=$("${run_env[@]}" "$tracer" ${commands[$i]} 2>/dev/null) || counts=
    fi
    if [ -n "$counts" ]; then
        cpuids+=("${counts% *}")
        syscalls+=("${counts#* }")
    else
        cpuids+=("n/a")
        syscalls+=("n/a")
    fi
done

# ---- Wall time --------------------------------------------------------------

say "timing ($runs interleaved rounds after $warmup warm-up rounds)"
"${run_env[@]}" "$work/interleave" "$warmup" "$runs" "${commands[@]}" >"$work/times" \
    || die "the timed runs failed"
mapfile -t medians < <(awk '{ print $1 }' "$work/times")
mapfile -t means < <(awk '{ print $2 }' "$work/times")
mapfile -t stddevs < <(awk '{ print $3 }' "$work/times")
[ "${#medians[@]}" = "${#commands[@]}" ] || die "could not read the times"

# ---- Peak memory ------------------------------------------------------------

say "peak memory (GNU time, median of 5)"
peaks=()
for i in "${!commands[@]}"; do
    values=()
    for _ in 1 2 3 4 5; do
        # shellcheck disable=SC2086
        "${run_env[@]}" /usr/bin/time -f %M -o "$work/time.out" ${commands[$i]} >/dev/null
        values+=("$(tail -n 1 "$work/time.out")")
    done
    peaks+=("$(printf '%s\n' "${values[@]}" | sort -n | sed -n 3p)")
done

# ---- Report -----------------------------------------------------------------

size_of() { stat -L -c %s "$1"; }
group() {
    case $1 in
    *[!0-9]* | '') printf '%s' "$1" ;;
    *) printf '%d' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta' ;;
    esac
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "drovek start-up, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r)"
echo "tools:   $(valgrind --version), glibc $(ldd --version 2>/dev/null | sed -n '1s/.* //p')," \
     "musl $(dpkg-query -W -f='${Version}' musl-dev 2>/dev/null || echo '?'), cc $(cc -dumpfullversion)"
echo "env:     $env_note"
echo "time:    $runs interleaved rounds after $warmup warm-up rounds, µs"
if grep -qw hypervisor /proc/cpuinfo 2>/dev/null; then
    echo "         a virtual machine: each CPUID traps to the hypervisor"
fi
echo

w=${#labels[0]}
for l in "${labels[@]}"; do [ "${#l}" -gt "$w" ] && w=${#l}; done
row() { printf "%-${w}s  %13s  %9s  %9s  %9s  %9s  %10s  %5s  %8s\n" "$@"; }
row "program" "instructions" "median µs" "mean µs" "stddev µs" "peak KiB" "bytes" "cpuid" "syscalls"
row "$(printf '%*s' "$w" '' | tr ' ' -)" "-------------" "---------" "---------" "---------" "---------" \
    "----------" "-----" "--------"
for i in "${!commands[@]}"; do
    row "${labels[$i]}" "$(group "${instructions[$i]}")" "$(group "${medians[$i]%.*}")" \
        "$(group "${means[$i]%.*}")" "$(group "${stddevs[$i]%.*}")" "$(group "${peaks[$i]}")" \
        "$(group "$(size_of "${binaries[$i]}")")" "${cpuids[$i]}" "${syscalls[$i]}"
done
echo
echo "bytes: drovek $(group "$(size_of "$work/drovek.stripped")") (stripped, as shipped)"
if [ -n "$DROVEK_EXE" ] && [ -f "$DROVEK_EXE" ]; then
    echo "       Drovek.exe $(group "$(size_of "$DROVEK_EXE")") ($DROVEK_EXE)"
else
    echo "       Drovek.exe n/a"
fi
echo "       df and check_disk are dynamically linked: their bytes leave out the shared libraries"
echo

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "wall-time ratios of medians       / /TIMEOUT:0     / df  / check_disk  / musl floor  / clone floor" \
     " / / /all's floor"
printf "%-32s  %11s  %7s  %12s  %12s  %13s  %16s\n" "${labels[$guarded]}" \
    "$(ratio "${medians[$guarded]}" "${medians[$unguarded]}")" \
    "$(ratio "${medians[$guarded]}" "${medians[$df_row]}")" \
    "$(ratio "${medians[$guarded]}" "${medians[$check_disk_row]}")" \
    "$(ratio "${medians[$guarded]}" "${medians[$floor_musl_row]}")" \
    "$(ratio "${medians[$guarded]}" "${medians[$floor_clone_row]}")" \
    "$(ratio "${medians[$guarded]}" "${medians[$floor_needed_row]}")"
printf "%-32s  %11s  %7s  %12s  %12s\n" "${labels[$unguarded]}" "" \
    "$(ratio "${medians[$unguarded]}" "${medians[$df_row]}")" \
    "$(ratio "${medians[$unguarded]}" "${medians[$check_disk_row]}")" \
    "$(ratio "${medians[$unguarded]}" "${medians[$floor_musl_row]}")"
printf "%-32s  %11s  %7s  %12s  %12s\n" "${labels[$floor_clone_row]}" "" \
    "$(ratio "${medians[$floor_clone_row]}" "${medians[$df_row]}")" \
    "$(ratio "${medians[$floor_clone_row]}" "${medians[$check_disk_row]}")" \
    "$(ratio "${medians[$floor_clone_row]}" "${medians[$floor_musl_row]}")"
printf "%-32s  %11s  %7s  %12s  %12s  %13s\n" "${labels[$floor_needed_row]}" "" \
    "$(ratio "${medians[$floor_needed_row]}" "${medians[$df_row]}")" \
    "$(ratio "${medians[$floor_needed_row]}" "${medians[$check_disk_row]}")" \
    "$(ratio "${medians[$floor_needed_row]}" "${medians[$floor_musl_row]}")" \
    "$(ratio "${medians[$floor_needed_row]}" "${medians[$floor_clone_row]}")"
echo
floor=${instructions[$floor_row]}
floor_static=${instructions[$floor_static_row]}
floor_musl=${instructions[$floor_musl_row]}
df_count=${instructions[$df_row]}
echo "instruction ratios          / floor  / static floor  / musl floor     / df"
for i in "${drovek_rows[@]}"; do
    printf "%-26s  %7s  %14s  %11s  %7s\n" "${labels[$i]}" \
        "$(ratio "${instructions[$i]}" "$floor")" \
        "$(ratio "${instructions[$i]}" "$floor_static")" \
        "$(ratio "${instructions[$i]}" "$floor_musl")" \
        "$(ratio "${instructions[$i]}" "$df_count")"
done
echo
env_change=$(awk -v a="$instructions_big_env" -v b="${instructions[$guarded]}" \
    'BEGIN { printf "%+.2f", (a - b) / b * 100 }')
floor_env_change=$(awk -v a="$floor_musl_big_env" -v b="$floor_musl" 'BEGIN { printf "%+.2f", (a - b) / b * 100 }')
per_variable() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (a - b) / 100 }'; }
echo "environment, 100 more variables    instructions   change  per variable"
printf "%-32s  %14s  %7s  %12s\n" "${labels[$guarded]}" "$(group "$instructions_big_env")" "$env_change %" \
    "$(per_variable "$instructions_big_env" "${instructions[$guarded]}")"
printf "%-32s  %14s  %7s  %12s\n" "${labels[$floor_musl_row]}" "$(group "$floor_musl_big_env")" \
    "$floor_env_change %" "$(per_variable "$floor_musl_big_env" "$floor_musl")"
echo
goal() {  # goal TEXT AWK-CONDITION VARIABLE=VALUE...
    local text=$1 condition=$2 verdict=met
    shift 2
    awk "$@" "BEGIN { exit !($condition) }" || verdict="NOT met"
    echo "goal ($text): $verdict"
}
goal "wall time of drovek / /all within 1.15 × the clone floor, 1.25 × the musl floor and 0.35 × df" \
    "g <= 1.15 * c && g <= 1.25 * m && g <= 0.35 * d" \
    -v g="${medians[$guarded]}" -v c="${medians[$floor_clone_row]}" -v m="${medians[$floor_musl_row]}" \
    -v d="${medians[$df_row]}"
goal "wall time of the time-limited run within 1.15 × /TIMEOUT:0 and 0.6 × df" "g <= 1.15 * u && g <= 0.6 * d" \
    -v g="${medians[$guarded]}" -v u="${medians[$unguarded]}" -v d="${medians[$df_row]}"
goal "instructions of drovek / /all within 4 × the musl floor" "g <= 4 * m" \
    -v g="${instructions[$guarded]}" -v m="$floor_musl"
goal "instructions of drovek / /all move by at most 1 % with 100 more variables" "c <= 1 && c >= -1" \
    -v c="$env_change"
verdict=met
for i in "${drovek_rows[@]}"; do
    awk -v d="${instructions[$i]}" -v f="$floor" 'BEGIN { exit !(d <= 0.45 * f) }' || verdict="NOT met"
done
echo "goal (instructions within 0.45 × floor, every drovek row): $verdict"

# ---- Many mounts ------------------------------------------------------------

if [ "${FLEET:-1}" = 1 ]; then
    echo
    if [ "$(id -u)" = 0 ]; then
        DROVEK=$DROVEK RUNS=${FLEET_RUNS:-20} WARMUP=${FLEET_WARMUP:-3} "$here/fleet.sh"
    else
        echo "bench/fleet.sh left out: it mounts thousands of tmpfs, which needs root"
    fi
fi
