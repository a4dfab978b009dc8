#!/bin/sh
# The listing's table on a real terminal: drovek /LIST in tmux windows 80
# and 160 columns wide, over two tmpfs volumes of known sizes, one nearly
# full, the other mounted on a folder whose name is too long for 80
# columns. Checks what the screen shows: the figures as df -h gives them,
# no row past the window's last column but one, the long name whole (on a
# line of its own at 80 columns, in its column at 160, where a bar of use
# is drawn); colour sequences on the terminal, none with NO_COLOR set, none
# with TERM=dumb, none into a pipe.
#
# Runs itself again in a mount namespace of its own (unshare -m), so that
# its volumes are seen by no other process.
#
# Usage: listing_tmux.sh PATH_OF_DROVEK
# Exit code: 0 pass, 1 fail, 77 skipped (no tmux, no namespace).
set -u

prog=${1:?usage: listing_tmux.sh PATH_OF_DROVEK}
skip() {
    if [ -n "${DROVEK_CI:-}" ]; then echo "FAIL (skipped in CI): $*"; exit 1; fi
    echo "SKIP: $*"
    exit 77
}
command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
if [ "${DROVEK_PRIVATE_MOUNTS:-}" != 1 ]; then
    unshare -m --propagation private true 2>/dev/null || skip "no mount namespace can be made here (root is needed)"
    DROVEK_PRIVATE_MOUNTS=1 exec unshare -m --propagation private sh "$0" "$@"
fi
prog=$(readlink -f "$prog")

work=$(mktemp -d)
socket="drovek-listing-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmux_ kill-server >/dev/null 2>&1
    umount "$short" "$long" 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

short=$work/short
long=$work/a-volume-mounted-on-a-folder-with-a-long-name
mkdir "$short" "$long"
mount -t tmpfs -o size=4m tmpfs "$short" || skip "a tmpfs cannot be mounted here"
mount -t tmpfs -o size=16m tmpfs "$long" || skip "a tmpfs cannot be mounted here"
head -c $((3840 * 1024)) /dev/zero >"$short/data"
head -c $((1024 * 1024)) /dev/zero >"$long/data"

# Runs the listing in a window of the given width and environment; the
# pane's shell notes the exit code, then stays.
start() { # name columns environment...
    name=$1 columns=$2
    shift 2
    printf '%s\n' "env $* \"$prog\" /LIST \"$short\" \"$long\"" 'echo $? >"$1"' 'exec sleep 600' >"$work/$name.sh"
    tmux_ new-session -d -s "$name" -x "$columns" -y 12 "sh $work/$name.sh $work/$name.rc" \; set-option -g status off
}

wait_file() { # path
    i=0
    while [ $i -lt 100 ] && [ ! -s "$1" ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$1" ]
}

# The figures of a volume as df -h writes them: size, used, avail, use %.
figures() { df -h --output=size,used,avail,pcent "$1" | sed -n 2p | awk '{ print $1, $2, $3, $4 }'; }

# Checks the screen of window name, of the given width: the plain text, and
# the text with its escape sequences (in $work/name.escapes).
check_screen() { # name columns coloured(0/1)
    name=$1 columns=$2 coloured=$3
    wait_file "$work/$name.rc" || { fail "$name: the program did not end"; return; }
    [ "$(cat "$work/$name.rc")" = 0 ] || fail "$name: exit code '$(cat "$work/$name.rc")'"
    tmux_ capture-pane -p -t "$name" >"$work/$name.screen"
    tmux_ capture-pane -p -e -t "$name" >"$work/$name.escapes"
    head -n 1 "$work/$name.screen" | grep -q '^Volume  *Type  *Size  *Used  *Avail  *Use%' ||
        fail "$name: the header is '$(head -n 1 "$work/$name.screen")'"
    awk -v w="$columns" 'length($0) >= w { bad = 1 } END { exit bad }' "$work/$name.screen" ||
        fail "$name: a row reaches the last column"
    row=$(grep -F "$short " "$work/$name.screen")
    [ "$(echo "$row" | awk '{ print $3, $4, $5, $6 }')" = "$(figures "$short")" ] ||
        fail "$name: the row of the short volume is '$row', df -h says '$(figures "$short")'"
    if [ "$columns" -lt 100 ]; then
        # The long name alone on its row, its figures on the next.
        grep -qx "$long" "$work/$name.screen" || fail "$name: the long name has no row of its own"
        next=$(grep -A1 -x "$long" "$work/$name.screen" | sed -n 2p)
        [ "$(echo "$next" | awk '{ print $2, $3, $4, $5 }')" = "$(figures "$long")" ] ||
            fail "$name: the row after the long name is '$next'"
        grep -q '\[#' "$work/$name.screen" && fail "$name: a bar where there is no room for one"
    else
        row=$(grep -F "$long " "$work/$name.screen")
        [ "$(echo "$row" | awk '{ print $3, $4, $5, $6 }')" = "$(figures "$long")" ] ||
            fail "$name: the row of the long name is '$row'"
        echo "$row" | grep -q ' \[#*\.*\]' || fail "$name: no bar of use at $columns columns: '$row'"
    fi
    escapes=$(grep -c "$(printf '\033')\[" "$work/$name.escapes")
    if [ "$coloured" = 1 ]; then
        # Use %: the nearly full one red (31), the other green (32).
        grep -F "$short " "$work/$name.escapes" | grep -q "$(printf '\033')\[31m94%" ||
            fail "$name: the short volume's use % is not red: $(grep -F "$short " "$work/$name.escapes" | od -c | head -5)"
        grep -q "$(printf '\033')\[32m7%" "$work/$name.escapes" || fail "$name: the long one's use % is not green"
    elif [ "$escapes" != 0 ]; then
        fail "$name: $escapes rows hold escape sequences"
    fi
}

start narrow 80
start wide 160
start plain_narrow 80 NO_COLOR=1
start plain_wide 160 NO_COLOR=yes
start empty_no_color 80 NO_COLOR=
start dumb 80 TERM=dumb
check_screen narrow 80 1
check_screen wide 160 1
check_screen plain_narrow 80 0
check_screen plain_wide 160 0
check_screen empty_no_color 80 1
check_screen dumb 80 0

# The text is the same with and without colour, and so is what a pipe
# gets at 80 columns: no sequence into a pipe, even from a terminal.
cmp -s "$work/narrow.screen" "$work/plain_narrow.screen" || fail "the text differs with NO_COLOR"
cmp -s "$work/wide.screen" "$work/plain_wide.screen" || fail "the text differs with NO_COLOR at 160 columns"
"$prog" /LIST "$short" "$long" | cat >"$work/pipe.out"
grep -q "$(printf '\033')" "$work/pipe.out" && fail "escape sequences into a pipe"
grep -v '^$' "$work/plain_narrow.screen" | cmp -s - "$work/pipe.out" ||
    fail "the pipe's table is not the terminal's at 80 columns"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "the listing's table in tmux: every check passed"
