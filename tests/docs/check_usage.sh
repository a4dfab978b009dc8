#!/usr/bin/env bash
# Checks the usage that drovek --help writes: it begins as GNU tools' does,
# says where the manual is, and names every switch of the switch list (/-x
# as --x), and /DEBUG and /COMMA. (The build checks that every line fits an
# 80-column terminal.)
#
# Usage: check_usage.sh USAGE SWITCHES   (src/console/usage.txt, src/cli/switches.txt)
set -euo pipefail
source "$(dirname "$0")/../package/records.sh"
usage=$1 switch_list=$2

[[ $(head -n 1 "$usage") == "Usage: drovek "* ]] || fail "$usage does not begin 'Usage: drovek '"
grep -q "man drovek" "$usage" || fail "$usage does not say where the manual page is"
names_every_switch "$usage" "the usage" "$switch_list"
