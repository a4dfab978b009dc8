#!/usr/bin/env bash
# Checks what drovek's ELF image shows of its hardening.
#
# Usage: check_elf.sh DROVEK FORTIFY_LEVEL START OBJECT_OR_ARCHIVE...
#
# DROVEK is the program as built or as shipped (stripped or not); the
# objects and archives are the program's own code as compiled for it; START
# is the C library's start file of a static PIE that it is linked with
# (rcrt1.o, glibc's or musl's). Checks, with readelf and nm:
# - a static PIE: ELF type DYN, no INTERP (no dynamic loader), marked PIE;
# - RELRO: a GNU_RELRO segment, and BIND_NOW (FLAGS BIND_NOW, FLAGS_1 NOW);
# - the stack protector and, when FORTIFY_LEVEL > 0, the checked functions:
#   calls to __stack_chk_fail and to __*_chk functions in the program's own
#   code (glibc's code calls both in any program, so the linked image alone,
#   stripped of its symbols too, cannot tell), and, where glibc is linked in
#   (its start files' ABI tag note), their failure messages in the image.
#   musl's __stack_chk_fail stops the program without a message, and musl
#   has no checked functions: a FORTIFY_LEVEL above 0 is a fault there;
# - control-flow protection: IBT and SHSTK notes on every object of the
#   program's own code, and on the program where the C library's start
#   files have them too (a program is marked only when all of it is).
# Exits 0 when all hold, 1 with one line per fault otherwise, 77 without
# readelf.
set -uo pipefail

if (($# < 4)); then
    sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
fi
program=$1 fortify=$2 start=$3
shift 3
command -v readelf >/dev/null || { echo "check_elf: no readelf" >&2; exit 77; }

faults=0
fault() {
    echo "check_elf: $program: $*" >&2
    faults=$((faults + 1))
}

header=$(readelf -hW "$program") || { fault "not an ELF file"; exit 1; }
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
notes=$(readelf -nW "$program")

grep -q '^ *Type: *DYN ' <<<"$header" || fault "not ELF type DYN (position-independent)"
grep -q '^ *INTERP ' <<<"$segments" && fault "an INTERP segment: it needs a dynamic loader"
grep -q '(FLAGS_1).*\bPIE\b' <<<"$dynamic" || fault "not marked PIE (FLAGS_1)"
grep -q '^ *GNU_RELRO ' <<<"$segments" || fault "no GNU_RELRO segment"
grep -q '(FLAGS).*\bBIND_NOW\b' <<<"$dynamic" || fault "no BIND_NOW in FLAGS"
grep -q '(FLAGS_1).*\bNOW\b' <<<"$dynamic" || fault "no NOW in FLAGS_1"

# glibc's own failure messages, linked in with the functions that print them.
if grep -q 'NT_GNU_ABI_TAG' <<<"$notes"; then
    grep -qaF 'stack smashing detected' "$program" || fault "no stack protector (no __stack_chk_fail)"
    if ((fortify > 0)); then
        grep -qaF 'buffer overflow detected' "$program" || fault "no checked functions (no __chk_fail)"
    fi
elif ((fortify > 0)); then
    fault "_FORTIFY_SOURCE=$fortify asked for, but glibc, the C library that has checked functions, is not linked in"
fi

undefined=$(nm -u "$@" 2>/dev/null | awk '{ print $NF }' | sort -u)
grep -qx '__stack_chk_fail' <<<"$undefined" || fault "the program's code never calls __stack_chk_fail"
if ((fortify > 0)); then
    checked=$(grep -E '^__[a-z]+_chk$' <<<"$undefined" | grep -vx '__stack_chk_fail' | tr '\n' ' ')
    [[ -n $checked ]] || fault "the program's code calls no checked function (_FORTIFY_SOURCE=$fortify)"
    echo "checked functions called: $checked"
fi
# readelf -n names each archive member ("File: lib.a(x.o)") before its
# notes; every member must have IBT and SHSTK.
unmarked=$(readelf -nW "$@" | awk '
    /^File: / { if (file != "" && !marked) print file; file = $2; marked = 0 }
    /x86 feature:.*IBT.*SHSTK/ { marked = 1 }
    END { if (file != "" && !marked) print file }')
[[ -z $unmarked ]] || fault "objects without IBT and SHSTK notes: $unmarked"

[[ -f $start ]] || fault "no start file $start"
if readelf -nW "$start" 2>/dev/null | grep -q 'x86 feature:.*IBT.*SHSTK'; then
    grep -q 'x86 feature:.*IBT.*SHSTK' <<<"$notes" || fault "no IBT and SHSTK notes"
    echo "IBT and SHSTK: required of the program"
else
    echo "IBT and SHSTK: the C library's start files ($start) lack them, so the program cannot be marked"
fi

if ((faults)); then
    exit 1
fi
echo "$program: a static PIE with RELRO, BIND_NOW, the stack protector$( ((fortify > 0)) && echo " and _FORTIFY_SOURCE=$fortify")"
