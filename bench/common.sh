# What bench/startup.sh and bench/fleet.sh share: messages, the tools they
# install where they are missing, and the Release build of drovek that
# they measure. Sourced; the script sets `script` (its name) and `repo`.

say() { printf '%s\n' "$*" >&2; }
die() { say "$script: $*"; exit 1; }

apt_updated=0
need() {  # need COMMAND PACKAGE
    if ! command -v "$1" >/dev/null 2>&1; then
        say "installing $2 (for $1)"
        if [ "$apt_updated" = 0 ]; then
            apt-get update -qq >&2 || die "apt-get update failed"
            apt_updated=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >&2 || die "could not install $2"
    fi
}

# Sets DROVEK to the absolute path of the program measured: as given, or
# built (Release, with symbols) in build-bench.
build_drovek() {
    if [ -z "${DROVEK:-}" ]; then
        say "building drovek (Release) in $repo/build-bench"
        local log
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
}

# build_musl SOURCE PROGRAM: builds a C program as drovek is linked
# (cmake/musl.cmake): a static PIE with musl's headers, start files and
# libc.a. (musl-gcc -static-pie would start it with the start file of a
# dynamic program.)
build_musl() {
    local musl
    musl=/usr/lib/$(cc -dumpmachine | sed 's/-gnu[a-z0-9]*$/-musl/')
    cc -O2 -fPIE -nostdinc -isystem "/usr/include/$(basename "$musl")" -isystem "$(cc -print-file-name=include)" \
        -c "$1" -o "$2.o" &&
        cc -static-pie -nostdlib -o "$2" "$musl/rcrt1.o" "$musl/crti.o" "$(cc -print-file-name=crtbeginS.o)" \
            "$2.o" "$musl/libc.a" "$(cc -print-libgcc-file-name)" "$(cc -print-file-name=crtendS.o)" "$musl/crtn.o" &&
        rm -f "$2.o"
}
