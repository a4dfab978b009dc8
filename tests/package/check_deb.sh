#!/usr/bin/env bash
# Checks the .deb that `cpack -G DEB` made in the build folder BUILD:
# - lintian: lintian finds no error or warning (its notes are shown; what
#   the package accepts on purpose is in packaging/lintian-overrides), it
#   depends on no other package, and Static-Built-Using names the source
#   packages, at the versions installed here, of the C library (musl, or
#   glibc where the program was linked against it) and of GCC's library
#   linked in;
# - contents: unpacked, drovek is this version, answers, and is hardened as
#   built (check_elf.sh, with the build's _FORTIFY_SOURCE level), and the
#   manual page, README, copyright and changelog are the source's;
# - install: installed into a root of its own, run from PATH and removed,
#   so that whatever this machine has installed is left as it is.
#
# Usage: check_deb.sh lintian|contents|install BUILD VERSION SOURCE CXX FORTIFY START OBJECT_OR_ARCHIVE...
# (FORTIFY, START and the objects as check_elf.sh takes them.)
# Exits 77 when there is no package yet (run cpack first).
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
source "$here/records.sh"
kind=$1 build=$2 version=$3 source_dir=$4 cxx=$5 fortify=$6 start=$7
shift 7
need dpkg dpkg-deb
deb=$build/drovek_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "no $deb: run cpack -G DEB in $build first: skipped" >&2; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $kind in
lintian)
    need lintian
    [[ -z $(dpkg-deb -f "$deb" Depends) ]] || fail "$deb depends on other packages"
    # (--show-overrides would count the overridden tags as failures too.)
    lintian --fail-on error,warning --display-info --pedantic "$deb" || fail "lintian on $deb"
    built_using=$(dpkg-deb -f "$deb" Static-Built-Using)
    libc=libc6-dev
    if [[ $start == *musl* ]]; then
        libc=musl-dev
        [[ $built_using != *glibc* ]] || fail "Static-Built-Using '$built_using' names glibc, which drovek does not carry"
    fi
    for owner in "$libc" "libgcc-$("$cxx" -dumpversion | cut -d. -f1)-dev"; do
        package=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner")
        [[ $built_using == *"$package"* ]] || fail "Static-Built-Using '$built_using' does not name $package"
    done
    echo "lintian finds nothing; no Depends; Static-Built-Using: $built_using"
    ;;
contents)
    dpkg -x "$deb" "$scratch/deb"
    drovek=$scratch/deb/usr/bin/drovek
    [[ $("$drovek" /VER) == "$version" ]] || fail "the unpacked drovek is not $version"
    check_record "unpacked drovek / /all /crlf" "$("$drovek" / /all /crlf)"
    bash "$here/check_elf.sh" "$drovek" "$fortify" "$start" "$@" || fail "the packaged drovek's hardening"
    doc=$scratch/deb/usr/share/doc/drovek
    zcat "$scratch/deb/usr/share/man/man1/drovek.1.gz" | cmp - "$source_dir/doc/drovek.1" || fail "the packaged manual page"
    cmp "$doc/README.md" "$source_dir/README.md" || fail "the packaged README"
    cmp "$doc/copyright" "$source_dir/packaging/copyright" || fail "the packaged copyright"
    zcat "$doc/changelog.gz" | head -n 1 | grep -qF "drovek ($version)" ||
        fail "the changelog's latest entry is not $version"
    echo "the unpacked drovek answers and is hardened; its documents are the source's"
    ;;
install)
    root=$scratch/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    dpkg --root="$root" -i "$deb" >/dev/null
    dpkg --root="$root" -s drovek | grep -qx 'Status: install ok installed' || fail "drovek is not installed in $root"
    from_path=$(PATH="$root/usr/bin:$PATH" command -v drovek)
    [[ $from_path == "$root/usr/bin/drovek" ]] || fail "drovek from PATH is '$from_path'"
    [[ $(PATH="$root/usr/bin:$PATH" drovek /VER) == "$version" ]] || fail "the installed drovek is not $version"
    record=$(PATH="$root/usr/bin:$PATH" drovek / /all /crlf)
    check_record "installed drovek / /all /crlf" "$record"
    check_size "installed drovek / /all /crlf" "$record" /
    dpkg --root="$root" -r drovek >/dev/null
    [[ ! -e $root/usr/bin/drovek ]] || fail "$root/usr/bin/drovek is still there"
    ! dpkg --root="$root" -s drovek >/dev/null 2>&1 || fail "drovek is still installed in $root"
    echo "installed into a private root, run from PATH and removed"
    ;;
*) fail "no such check of the .deb: $kind" ;;
esac
