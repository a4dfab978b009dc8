#!/usr/bin/env bash
# Checks the manual page: mandoc and man find nothing to warn about, and it
# names every switch of the switch list (/-x as --x), and /DEBUG and /COMMA.
#
# Usage: check_manual.sh MANUAL SWITCHES   (doc/drovek.1, src/cli/switches.txt)
set -euo pipefail
source "$(dirname "$0")/../package/records.sh"
manual=$1 switch_list=$2
need mandoc man
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mandoc -T lint -W warning "$manual" || fail "mandoc -T lint warns about $manual"
MANWIDTH=80 man --warnings -l "$manual" >"$scratch/manual.txt" 2>"$scratch/man.err"
[[ ! -s $scratch/man.err ]] || { cat "$scratch/man.err" >&2; fail "man -l $manual warns"; }
names_every_switch "$scratch/manual.txt" "the manual page" "$switch_list"
echo "mandoc and man find nothing to warn about"
