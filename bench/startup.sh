#!/usr/bin/env bash
# Start-up cost of drovek, side by side with df and with the smallest C
# program that asks the same question (the floor).
#
# For every program it reports, in one run:
#   instructions per run   valgrind --tool=callgrind (repeatable count), the
#                          caller's and, where a volume is asked about, its
#                          prober's after the fork

#   wall time              hyperfine: mean, standard deviation and median
#   peak memory            GNU time %M (maximum resident set, KiB)
#   file size              bytes of the executable
#   cpuid, syscalls        CPUID and SYSCALL instructions executed by the
#                          caller, counted by single-stepping (n/a where
#                          ptrace is refused)
# and the size of Drovek.exe, plus the instruction ratios of both drovek
# rows against the floor and against df.
#
# Usage: bench/startup.sh            (from any directory; takes no arguments)
#
# Environment:
#   DROVEK=path        use this drovek instead of building build-bench/drovek
#                      (with its symbols, so that the fork can be found)
#   DROVEK_EXE=path    use this Drovek.exe instead of building build-bench-win
#   WARMUP=n           hyperfine warm-up runs per command (default 50)
#   RUNS=n             hyperfine runs per command (default: hyperfine's choice)
#   BENCH_KEEP_ENV=1   run the programs in the caller's environment instead
#                      of the fixed small one (see below)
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
runs=${RUNS:-}

say() { printf '%s\n' "$*" >&2; }
die() { say "startup.sh: $*"; exit 1; }

# ---- Tools ------------------------------------------------------------------

apt_updated=0
need() {  # need COMMAND PACKAGE
    if ! command -v "$1" >/dev/null 2>&1; then
        say "installing $2 (for $1)"
        if [ "$apt_updated" = 0 ]; then
            apt-get update -qq >&2 || die "apt-get update failed"
            apt_updated=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >&2 \
            || die "could not install $2"
    fi
}

need valgrind valgrind
need callgrind_annotate valgrind
need hyperfine hyperfine
need /usr/bin/time time
need cc gcc
need df coreutils
if [ -z "${DROVEK:-}" ] || [ -z "${DROVEK_EXE:-}" ]; then
    need cmake cmake
    need ninja ninja-build
fi
if [ -z "${DROVEK_EXE:-}" ]; then
    need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
fi

# ---- Builds -----------------------------------------------------------------

if [ -z "${DROVEK:-}" ]; then
    say "building drovek (Release) in $repo/build-bench"
    log=$(mktemp)
    if ! { cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROVEK_TESTS=OFF \
           -DDROVEK_STRIP=OFF && cmake --build "$repo/build-bench" --target drovek; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        die "the drovek build failed (set DROVEK=path to measure another binary)"
    fi
    rm -f "$log"
    DROVEK=$repo/build-bench/drovek
fi
[ -x "$DROVEK" ] || die "no drovek at $DROVEK"
DROVEK=$(cd "$(dirname "$DROVEK")" && pwd)/$(basename "$DROVEK")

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

cc -O2 "$work/floor.c" -o "$work/floor" || die "could not build the floor program"
cc -O2 -static "$work/floor.c" -o "$work/floor-static" || die "could not build the static floor program"

# ---- The programs -----------------------------------------------------------

df_bin=$(command -v df)
labels=(
    "drovek / /all"
    "drovek 1 b on c:"
    "df --output=avail -B1 /"
    "floor: statvfs, cc -O2"
    "floor: statvfs, cc -O2 -static"
)
commands=(
    "$DROVEK / /all"
    "$DROVEK 1 b on c:"
    "$df_bin --output=avail -B1 /"
    "$work/floor"
    "$work/floor-static"
)
binaries=("$work/drovek.stripped" "$work/drovek.stripped" "$df_bin" "$work/floor" "$work/floor-static")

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
say "counting instructions (callgrind)"
instructions=()
for i in "${!commands[@]}"; do
    rm -rf "$work/cg" && mkdir "$work/cg"
    # shellcheck disable=SC2086
    "${run_env[@]}" valgrind --tool=callgrind --dump-before='*fork' --callgrind-out-file="$work/cg/part.%p" \
        ${commands[$i]} >/dev/null 2>"$work/callgrind.err" || true
    for _ in $(seq 100); do
        pgrep -f -- "$work/cg/part" >/dev/null || break
        sleep 0.1
    done
    processes=$(ls "$work"/cg | sed 's/^part\.\([0-9]*\).*/\1/' | sort -u | wc -l)
    if [ "$processes" -gt 1 ] && ! grep -q 'Trigger: --dump-before' "$work"/cg/part.*; then
        die "'${labels[$i]}' forked, but no fork could be found in it: give DROVEK a program with its symbols"
    fi
    n=$(cat "$work"/cg/part.* 2>/dev/null | awk '/^totals:/ { s += $2 } END { if (s) print s }')
    [ -n "$n" ] || { cat "$work/callgrind.err" >&2; die "no instruction count for '${labels[$i]}'"; }
    instructions+=("$n")
done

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

say "timing (hyperfine, warm-up $warmup${runs:+, $runs runs})"
hf=(hyperfine --warmup "$warmup" --style none --export-json "$work/times.json")
[ -n "$runs" ] && hf+=(--runs "$runs")
if hyperfine --help 2>&1 | grep -q -- '--shell=none\|^ *-N'; then
    hf+=(-N)
    time_note="hyperfine -N (no shell)"
else
    time_note="hyperfine through a shell (this version has no -N; it subtracts the shell's own start-up)"
fi
"${run_env[@]}" "${hf[@]}" "${commands[@]}" 2>"$work/hyperfine.err" \
    || { cat "$work/hyperfine.err" >&2; die "hyperfine failed"; }
# One "mean" and one "stddev" per command, in command order, in seconds.
mapfile -t means < <(sed -n 's/^ *"mean": *\([-0-9.eE+]*\),*$/\1/p' "$work/times.json")
mapfile -t stddevs < <(sed -n 's/^ *"stddev": *\([-0-9.eE+]*\),*$/\1/p' "$work/times.json")
mapfile -t medians < <(sed -n 's/^ *"median": *\([-0-9.eE+]*\),*$/\1/p' "$work/times.json")
if [ "${#means[@]}" != "${#commands[@]}" ] || [ "${#stddevs[@]}" != "${#commands[@]}" ] \
    || [ "${#medians[@]}" != "${#commands[@]}" ]; then
    die "could not read the times from hyperfine's JSON"
fi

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
group() { printf '%d' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "drovek start-up, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r)"
echo "tools:   $(valgrind --version), $(hyperfine --version), glibc $(ldd --version 2>/dev/null | sed -n '1s/.* //p'), cc $(cc -dumpfullversion)"
echo "env:     $env_note"
echo "time:    $time_note, warm-up $warmup"
if grep -qw hypervisor /proc/cpuinfo 2>/dev/null; then
    echo "         a virtual machine: each CPUID traps to the hypervisor"
fi
echo

w=${#labels[0]}
for l in "${labels[@]}"; do [ "${#l}" -gt "$w" ] && w=${#l}; done
row() { printf "%-${w}s  %13s  %8s  %9s  %9s  %9s  %10s  %5s  %8s\n" "$@"; }
row "program" "instructions" "mean ms" "stddev ms" "median ms" "peak KiB" "bytes" "cpuid" "syscalls"
row "$(printf '%*s' "$w" '' | tr ' ' -)" "-------------" "--------" "---------" "---------" "---------" "----------" \
    "-----" "--------"
for i in "${!commands[@]}"; do
    mean=$(awk -v s="${means[$i]}" 'BEGIN { printf "%.3f", s * 1e3 }')
    sd=$(awk -v s="${stddevs[$i]}" 'BEGIN { printf "%.3f", s * 1e3 }')
    median=$(awk -v s="${medians[$i]}" 'BEGIN { printf "%.3f", s * 1e3 }')
    row "${labels[$i]}" "$(group "${instructions[$i]}")" "$mean" "$sd" "$median" "$(group "${peaks[$i]}")" \
        "$(group "$(size_of "${binaries[$i]}")")" "${cpuids[$i]}" "${syscalls[$i]}"
done
echo
echo "bytes: drovek $(group "$(size_of "$work/drovek.stripped")") (stripped, as shipped)"
if [ -n "$DROVEK_EXE" ] && [ -f "$DROVEK_EXE" ]; then
    echo "       Drovek.exe $(group "$(size_of "$DROVEK_EXE")") ($DROVEK_EXE)"
else
    echo "       Drovek.exe n/a"
fi
echo "       df is dynamically linked: its bytes leave out the shared libraries"
echo

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
floor=${instructions[3]}
floor_static=${instructions[4]}
df_count=${instructions[2]}
echo "instruction ratios      / floor  / static floor     / df"
for i in 0 1; do
    printf "%-22s  %7s  %14s  %7s\n" "${labels[$i]}" \
        "$(ratio "${instructions[$i]}" "$floor")" \
        "$(ratio "${instructions[$i]}" "$floor_static")" \
        "$(ratio "${instructions[$i]}" "$df_count")"
done
echo
verdict=met
for i in 0 1; do
    awk -v d="${instructions[$i]}" -v f="$floor" -v x="$df_count" \
        'BEGIN { exit !(d <= 1.5 * f && d < 0.5 * x) }' || verdict="NOT met"
done
echo "goal (instructions within 1.5 × floor and under 0.5 × df, both drovek rows): $verdict"
