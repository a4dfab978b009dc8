#!/usr/bin/env bash
# Runs the README's build lines as a reader would, in fresh folders under
# WORK, from the source folder SOURCE:
# - native: the native line less apt-get builds and runs drovek, and no
#   test; its record is that of the root file system; the install line
#   after it puts drovek and its manual page, as the source has it, into a
#   DESTDIR, and the installed drovek answers;
# - native-without-gtest: the same line where GoogleTest is out of sight (a
#   mount namespace of its own, where GoogleTest's sources, headers and
#   CMake files are empty folders) says so and builds drovek;
# - windows: the Windows lines exactly (CMake's default generator and
#   options, tests included) make Drovek.exe and its tests.
#
# Usage: check_readme.sh SOURCE WORK native|native-without-gtest|windows
# Needs root for the mount namespace.
set -euo pipefail
source "$(dirname "$0")/../package/records.sh"
source_dir=$1 work=$2 kind=$3
cd "$source_dir"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
((EUID == 0)) || { echo "not root: no mount namespace of the test's own: skipped" >&2; exit 77; }

native_line() {  # native_line FOLDER LOG [HIDE]
    local folder=$1 log=$2 hide=${3:-} line
    line=$(sed -n 's/^    apt-get update && apt-get install -y cmake ninja-build g++ musl-tools && //p' README.md)
    [[ -n $line && $line == *build/native* ]] || fail "no build line in README.md"
    rm -rf "$folder"
    mkdir -p "$work/empty"
    unshare -m bash -euc '
        mount --make-rprivate /
        if [[ -n $3 ]]; then
            for dir in /usr/src/googletest /usr/include/gtest /usr/lib/*/cmake/GTest; do
                if [[ -d $dir ]]; then mount --bind "$1" "$dir"; fi
            done
            [[ ! -e /usr/src/googletest/CMakeLists.txt ]]
        fi
        eval "$2"
    ' readme "$work/empty" "${line//build\/native/$folder}" "$hide" >"$log" 2>&1 ||
        { cat "$log"; fail "the README's build line into $folder"; }
    [[ ! -e $folder/tests/cli_test && ! -e $folder/lib/libgtest.a ]] || fail "the README's build line built tests"
}

# Runs the README's install line on the folder that native_line built, into
# DESTDIR dest, and checks what it installed.
install_line() { # FOLDER DEST
    local folder=$1 dest=$2 line prefix
    line=$(sed -n 's/^    \(cmake --install build\/native\)$/\1/p' README.md)
    [[ -n $line ]] || fail "no install line in README.md"
    rm -rf "$dest"
    DESTDIR=$dest bash -euc "${line//build\/native/$folder}" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "the README's install line"; }
    prefix=$dest$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$folder/CMakeCache.txt")
    [[ -x $prefix/bin/drovek ]] || fail "no $prefix/bin/drovek"
    zcat "$prefix/share/man/man1/drovek.1.gz" | cmp - doc/drovek.1 || fail "the installed manual page"
    check_record "installed drovek / /all /crlf" "$("$prefix/bin/drovek" / /all /crlf)"
    [[ $("$prefix/bin/drovek" --help | head -n 1) == "Usage: drovek "* ]] || fail "the installed drovek's --help"
}

mkdir -p "$work"
case $kind in
native)
    native_line "$work/readme" "$work/readme.log"
    record=$(tail -n 1 "$work/readme.log")
    check_record "drovek / /all /crlf" "$record"
    check_size "drovek / /all /crlf" "$record" /
    install_line "$work/readme" "$work/dest"
    ;;
native-without-gtest)
    native_line "$work/readme-nogtest" "$work/readme-nogtest.log" hide
    grep -q "GoogleTest not found" "$work/readme-nogtest.log" || fail "GoogleTest was in sight"
    check_record "drovek / /all /crlf, without GoogleTest" "$(tail -n 1 "$work/readme-nogtest.log")"
    ;;
windows)
    need x86_64-w64-mingw32-g++-posix
    mapfile -t win_lines < <(sed -n 's/^    \(cmake .*build\/win.*\)$/\1/p' README.md | head -n 2)
    [[ ${#win_lines[@]} == 2 && ${win_lines[0]} == *mingw-w64-x86_64.cmake* ]] || fail "no Windows build lines in README.md"
    folder=$work/readme-win
    rm -rf "$folder" "$work/readme-win.log"
    for win_line in "${win_lines[@]}"; do
        CMAKE_BUILD_PARALLEL_LEVEL=$jobs bash -euc "${win_line//build\/win/$folder}" \
            >>"$work/readme-win.log" 2>&1 || { cat "$work/readme-win.log"; fail "the README's line: $win_line"; }
    done
    [[ -f $folder/Drovek.exe && -f $folder/tests/cli_test.exe ]] ||
        fail "the README's Windows lines made no Drovek.exe or no tests"
    echo "the README's Windows lines build Drovek.exe with its tests"
    ;;
*) fail "no such README check: $kind" ;;
esac
rm -rf "$work"
