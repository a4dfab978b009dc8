#!/usr/bin/env bash
# Runs the README's build lines as a reader would, in fresh folders under
# WORK, from the source folder SOURCE:
# - native: the native line less apt-get builds and runs drovek, and no
#   test; its record is that of the root file system;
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

mkdir -p "$work"
case $kind in
native)
    native_line "$work/readme" "$work/readme.log"
    record=$(tail -n 1 "$work/readme.log")
    check_record "drovek / /all /crlf" "$record"
    check_size "drovek / /all /crlf" "$record" /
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
