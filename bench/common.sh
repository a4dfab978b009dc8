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
