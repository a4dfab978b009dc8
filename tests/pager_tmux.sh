#!/bin/sh
# The help pager on a real terminal: runs the program with /? in tmux
# windows, types keys, and compares what the screen shows with the help
# lines. Also checks exit code 0 after Esc and that the terminal mode is
# back as it was after Esc and after Ctrl-C; and that with no argument the
# help is paged and the run still ends with 1, and that --help writes the
# usage unpaged.
#
# Usage: pager_tmux.sh PATH_OF_DROVEK
# Exit code: 0 pass, 1 fail, 77 skipped (no tmux).
set -u

prog=${1:?usage: pager_tmux.sh PATH_OF_DROVEK}
usage=$(dirname "$0")/../src/console/usage.txt
command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d)
socket="drovek-pager-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() { tmux_ kill-server >/dev/null 2>&1; [ -n "${KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

more_prompt='-- More (PgUp, PgDn, Home, End, Esc quits) --'
end_prompt='-- End - ESC to Close --'

# The help lines as the program lists them without a terminal (one pass,
# no prompts), trailing blanks and carriage returns removed, as tmux
# shows them.
setsid -w "$prog" /? </dev/null >"$work/listing" 2>/dev/null
tr -d '\r' <"$work/listing" | sed 's/ *$//' >"$work/lines"
[ "$(wc -l <"$work/lines")" -eq 154 ] || { echo "FAIL: the listing has $(wc -l <"$work/lines") lines, not 154"; exit 1; }
line() { sed -n "$(($1 + 1))p" "$work/lines"; }
[ "$(line 0)" = "           Drovek v1.07 (c) Drovek developers" ] || fail "line 0 is '$(line 0)'"
[ "$(line 23)" = " Drovek.exe 0 pb on d: /echo" ] || fail "line 23 is '$(line 23)'"
[ "$(line 153)" = "" ] || fail "line 153 is '$(line 153)'"

# Starts the program in a window of the given height, with /? unless other
# arguments are given. The pane's shell notes the terminal mode before and
# after and the exit code, then stays.
start() { # name rows [arguments]
    cat >"$work/$1.sh" <<EOF
trap 'true' INT
stty -g >"$work/$1.before"
"$prog" ${3-/?}
echo \$? >"$work/$1.rc"
stty -g >"$work/$1.after"
exec sleep 600
EOF
    tmux_ new-session -d -s "$1" -x 80 -y "$2" "sh $work/$1.sh" \; set-option -g status off
}

screen() { tmux_ capture-pane -p -t "$1" >"$work/screen"; }
row() { sed -n "$(($1 + 1))p" "$work/screen"; }

# Waits until a row of the window shows the text (up to 10 s).
wait_row() { # name row text
    i=0
    while [ $i -lt 100 ]; do
        screen "$1"
        [ "$(row "$2")" = "$3" ] && return 0
        sleep 0.1
        i=$((i + 1))
    done
    fail "$1: row $2 is '$(row "$2")', expected '$3'"
    return 1
}

# The window shows help lines first to last from row 0, then the text on
# the next row and nothing below it.
# The prompt is written only after keys typed ahead were dropped, so the
# next key is sent once the prompt shows.
expect_page() { # name first last text rows what
    wait_row "$1" 0 "$(line "$2")" && wait_row "$1" $(($3 - $2 + 1)) "$4" || return
    r=0
    while [ $r -lt "$5" ]; do
        if [ $r -le $(($3 - $2)) ]; then want=$(line $(($2 + r)))
        elif [ $r -eq $(($3 - $2 + 1)) ]; then want=$4
        else want=''
        fi
        [ "$(row $r)" = "$want" ] || fail "$1, $6: row $r is '$(row $r)', expected '$want'"
        r=$((r + 1))
    done
}

keys() { tmux_ send-keys -t "$1" "$2"; }

wait_file() { # path
    i=0
    while [ $i -lt 100 ] && [ ! -s "$1" ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$1" ]
}

expect_mode_restored() { # name
    wait_file "$work/$1.after" || { fail "$1: the program did not end"; return; }
    cmp -s "$work/$1.before" "$work/$1.after" || fail "$1: the terminal mode was not restored"
}

# ---- 25 rows: 23 lines a page ------------------------------------------------

start walk 25
expect_page walk 0 22 "$more_prompt" 25 "first page"
tmux_ capture-pane -e -p -t walk | head -n 1 | grep -q '\[\([0-9]*;\)*44\(;[0-9]*\)*m' || fail "walk: the bar is not on blue"
keys walk PageDown
expect_page walk 23 45 "$more_prompt" 25 "PgDn"
keys walk PageDown
expect_page walk 46 68 "$more_prompt" 25 "PgDn again"
keys walk PageUp
expect_page walk 23 45 "$more_prompt" 25 "PgUp below lines 46 to 68"
keys walk End
expect_page walk 138 153 "$end_prompt" 25 "End"
tmux_ capture-pane -e -p -t walk | sed -n 17p | grep -q '\[\([0-9]*;\)*47\(;[0-9]*\)*m' || fail "walk: the end prompt is not on grey"
keys walk PageUp
expect_page walk 115 137 "$more_prompt" 25 "PgUp at the end prompt"
keys walk Home
expect_page walk 0 22 "$more_prompt" 25 "Home"
keys walk Enter
wait_row walk 24 "$more_prompt" &&
    [ "$(row 0)" = "$(line 22)" ] && [ "$(row 23)" = "$(line 45)" ] &&
    [ "$(row 1)" = "$(line 23)$(printf '%s' "$more_prompt" | cut -c $(($(line 23 | wc -c)))-)" ] ||
    fail "walk: Enter did not go on over the prompt line: row 1 '$(row 1)'"
keys walk Escape
wait_file "$work/walk.rc" || fail "walk: Esc did not end the program"
[ "$(cat "$work/walk.rc" 2>/dev/null)" = 0 ] || fail "walk: exit code '$(cat "$work/walk.rc" 2>/dev/null)' after Esc"
expect_mode_restored walk
# The key's line end scrolled the prompt from the bottom row up to row 23;
# Esc blanked it there.
screen walk
[ "$(row 22)" = "$(line 45)" ] && [ "$(row 23)" = "" ] && [ "$(row 24)" = "" ] ||
    fail "walk: after Esc rows 22 to 24 are '$(row 22)' '$(row 23)' '$(row 24)'"
# The shell's prompt starts in column 1, and the window keeps its title:
# a terminal's title could not be given back.
[ "$(tmux_ display -p -t walk '#{cursor_x}')" = 0 ] ||
    fail "walk: after Esc the cursor is in column $(tmux_ display -p -t walk '#{cursor_x}'), not 0"
[ "$(tmux_ display -p -t walk '#{pane_title}')" != Drovek ] || fail "walk: the terminal's title was changed"

# ---- A terminal with no keyboard -------------------------------------------
# Standard output is the terminal, but standard input comes from /dev/null:
# nobody types at the program, so the help is listed whole, with no prompt,
# and the program ends without waiting for a key.

cat >"$work/nokeys.sh" <<EOF
"$prog" /H </dev/null
echo \$? >"$work/nokeys.rc"
exec sleep 600
EOF
tmux_ new-session -d -s nokeys -x 80 -y 25 "sh $work/nokeys.sh" \; set-option -g status off
if wait_file "$work/nokeys.rc"; then
    [ "$(cat "$work/nokeys.rc")" = 0 ] || fail "nokeys: exit code '$(cat "$work/nokeys.rc")'"
    screen nokeys
    grep -q -e "$more_prompt" -e "$end_prompt" "$work/screen" && fail "nokeys: a prompt was shown"
    [ "$(row 22)" = "$(line 152)" ] || fail "nokeys: row 22 is '$(row 22)', not the help's line 152"
else
    fail "nokeys: the program waited for a key that nobody can type"
fi

# ---- The terminal's key sequences -------------------------------------------
# tmux types keys in its own encoding, so the other encodings are typed
# here on a pseudo-terminal of our own, which never answers a cursor
# position query (and fails if one is asked). Each step: the bytes typed,
# then the help line and the prompt that must follow.

if command -v python3 >/dev/null 2>&1; then
    python3 - "$prog" "$work/lines" <<'PY' || fail "keys: a key sequence was not understood"
import fcntl, os, pty, select, struct, sys, termios, time

prog, lines_path = sys.argv[1], sys.argv[2]
lines = open(lines_path).read().split("\n")
more = b"-- More (PgUp, PgDn, Home, End, Esc quits) --"
end = b"-- End - ESC to Close --"
steps = [
    (b"\x1b[B", 23, more, "ESC [ B, Down"),
    (b"\x1b[A", 0, more, "ESC [ A, Up"),
    (b"\x1b[6~", 23, more, "ESC [ 6 ~, PgDn"),
    (b"\x1bOH", 0, more, "ESC O H, Home"),
    (b"\x1b[1;5B", 23, more, "ESC [ 1 ; 5 B, Ctrl-Down"),
    (b"\x1b[1~", 0, more, "ESC [ 1 ~, Home"),
    (b"\x1bOF", 139, end, "ESC O F, End"),
    (b"\x1b[5~", 115, more, "ESC [ 5 ~, PgUp at the end prompt"),
    (b"\x1b[7~", 0, more, "ESC [ 7 ~, Home"),
    (b"\x1b[4~", 139, end, "ESC [ 4 ~, End"),
    (b"\x1b[A", 115, more, "ESC [ A, Up at the end prompt"),
    (b"\x1b[8~", 139, end, "ESC [ 8 ~, End"),
    (b"\x1b[H", 0, more, "ESC [ H, Home at the end prompt"),
    (b"\x1b[F", 139, end, "ESC [ F, End"),
    (b"\x1b[D", 0, more, "ESC [ D, Left at the end prompt restarts the pass"),
    (b"\x1b[2~", 23, more, "ESC [ 2 ~, Insert goes on without clearing"),
    (b"\r", 46, more, "Enter goes on"),
]
goes_on = (b"\x1b[2~", b"\r")

pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.execv(prog, [prog, "/?"])

out = b""

# Reads what the program wrote.
def pump(seconds):
    global out
    ready, _, _ = select.select([fd], [], [], seconds)
    if not ready:
        return
    try:
        out += os.read(fd, 65536)
    except OSError:
        return

def wait_for(mark, texts, what):
    deadline = time.time() + 10
    while time.time() < deadline:
        if all(t in out[mark:] for t in texts):
            return True
        pump(0.05)
    print("FAIL: keys, %s: no %r after it" % (what, [t[:40] for t in texts]))
    return False

def ends_with_zero():
    deadline = time.time() + 10
    while time.time() < deadline:
        pump(0.05)
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    return False

ok = wait_for(0, [lines[0].encode(), more], "the first page")
for typed, line, prompt, what in steps:
    if not ok:
        break
    mark = len(out)
    os.write(fd, typed)
    ok = wait_for(mark, [lines[line].encode(), prompt], what)
    if ok and typed in goes_on and b"\x1b[2J" in out[mark:]:
        print("FAIL: keys, %s: the screen was cleared" % what)
        ok = False
if ok:
    os.write(fd, b"\x1b")
    ok = ends_with_zero()
    if not ok:
        print("FAIL: keys, a lone Esc did not end the program with 0")
if ok and b"\x1b[6n" in out:
    print("FAIL: keys, the program asked the terminal where its cursor is")
    ok = False
if not ok:
    os.kill(pid, 9)
sys.exit(0 if ok else 1)
PY
else
    echo "note: python3 is missing; the key sequences were not checked"
fi

# ---- A terminal that never answers ---------------------------------------------
# Over ssh, or on a terminal that answers late or never, a cursor position
# query goes unanswered. The program must not need one: through a relay
# that keeps every query from the terminal, Space and Enter at a prompt
# leave the same screen as on the live terminal.

if command -v python3 >/dev/null 2>&1; then
    cat >"$work/silent.py" <<'PY'
import fcntl, os, pty, select, sys, termios, tty
# Runs the program on a pseudo-terminal of its own and relays both ways,
# dropping every cursor position query on its way to the terminal; the
# number of queries seen is left in the file named first.
count_file, argv = sys.argv[1], sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(argv[0], argv)
fcntl.ioctl(fd, termios.TIOCSWINSZ, fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))
mode = termios.tcgetattr(0)
tty.setraw(0)
queries = 0
try:
    while True:
        ready, _, _ = select.select([0, fd], [], [])
        if 0 in ready:
            os.write(fd, os.read(0, 1024))
        if fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            queries += data.count(b"\x1b[6n")
            os.write(1, data.replace(b"\x1b[6n", b""))
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, mode)
    open(count_file, "w").write("%d\n" % queries)
    os.waitpid(pid, 0)
PY
    start live 25
    tmux_ new-session -d -s silent -x 80 -y 25 "python3 $work/silent.py $work/silent.queries $prog /?; exec sleep 600"
    for name in live silent; do
        wait_row "$name" 23 "$more_prompt"
        keys "$name" Space
        wait_row "$name" 24 "$more_prompt"
    done
    tmux_ capture-pane -p -t live >"$work/live.space"
    tmux_ capture-pane -p -t silent >"$work/silent.space"
    cmp -s "$work/live.space" "$work/silent.space" || fail "silent: the screen after Space differs from the live terminal's"
    [ "$(sed -n 1p "$work/live.space")" = "$(line 22)" ] && [ "$(sed -n 24p "$work/live.space")" = "$(line 45)" ] ||
        fail "silent: Space did not go on from the prompt line"
    for name in live silent; do
        keys "$name" Enter
        wait_row "$name" 0 "$(line 45)" && wait_row "$name" 23 "$(line 68)" && wait_row "$name" 24 "$more_prompt"
    done
    tmux_ capture-pane -p -t live >"$work/live.enter"
    tmux_ capture-pane -p -t silent >"$work/silent.enter"
    cmp -s "$work/live.enter" "$work/silent.enter" || fail "silent: the screen after Enter differs from the live terminal's"
    for name in live silent; do keys "$name" Escape; done
    wait_file "$work/silent.queries" && [ "$(cat "$work/silent.queries")" = 0 ] ||
        fail "silent: the program asked the terminal where its cursor is ($(cat "$work/silent.queries" 2>/dev/null) times)"
    expect_mode_restored live
fi

# ---- A reader that goes away -----------------------------------------------------
# The reader of the program's output ends while the program waits for a key
# in key mode; the next write ends the program by SIGPIPE, and the terminal
# mode must be back as it was.

reader_gone() { # name arguments...
    name=$1
    shift
    cat >"$work/$name.sh" <<EOF
stty -g >"$work/$name.before"
( "$prog" $*; echo \$? >"$work/$name.rc" ) | true
stty -g >"$work/$name.after"
exec sleep 600
EOF
    tmux_ new-session -d -s "$name" -x 80 -y 25 "sh $work/$name.sh"
    sleep 1  # the reader has gone and the program waits for its key
    keys "$name" x
    expect_mode_restored "$name"
    [ "$(cat "$work/$name.rc" 2>/dev/null)" = 141 ] || fail "$name: exit status '$(cat "$work/$name.rc" 2>/dev/null)', not SIGPIPE's 141"
}
reader_gone pipe_pause 0 kb c: /debug /echo

# ---- Where no one sees the pages --------------------------------------------------
# On a terminal, with a keyboard at hand, help that goes into a pipe or a
# file is listed whole, as without a terminal: no prompt in it and no key
# waited for. A line with nothing to answer writes nothing into the file,
# says why on the terminal, and ends with 1.

unattended() { # name command
    cat >"$work/$1.sh" <<EOF
stty -g >"$work/$1.before"
$2
stty -g >"$work/$1.after"
exec sleep 600
EOF
    tmux_ new-session -d -s "$1" -x 80 -y 25 "sh $work/$1.sh"
    wait_file "$work/$1.rc" || { fail "$1: the program did not end without a key"; return 1; }
    expect_mode_restored "$1"
}
if unattended help_pipe "( \"$prog\" -h; echo \$? >\"$work/help_pipe.rc\" ) | cat >\"$work/help_pipe.out\""; then
    [ "$(cat "$work/help_pipe.rc")" = 0 ] || fail "help_pipe: exit code '$(cat "$work/help_pipe.rc")'"
    cmp -s "$work/listing" "$work/help_pipe.out" || fail "help_pipe: the listing in the pipe is not the one without a terminal"
fi
if unattended help_file "\"$prog\" /? >\"$work/help_file.out\"; echo \$? >\"$work/help_file.rc\""; then
    [ "$(cat "$work/help_file.rc")" = 0 ] || fail "help_file: exit code '$(cat "$work/help_file.rc")'"
    cmp -s "$work/listing" "$work/help_file.out" || fail "help_file: the listing in the file is not the one without a terminal"
fi
if unattended nothing "\"$prog\" /all >\"$work/nothing.out\"; echo \$? >\"$work/nothing.rc\""; then
    [ "$(cat "$work/nothing.rc")" = 1 ] || fail "nothing: exit code '$(cat "$work/nothing.rc")'"
    [ ! -s "$work/nothing.out" ] || fail "nothing: '$(head -c 80 "$work/nothing.out")' went into the file"
    told=$(tmux_ capture-pane -J -p -t nothing | head -n 1)
    [ "$told" = "Drovek: nothing to answer: no drive, path or query was given; 'drovek --help' shows the help" ] ||
        fail "nothing: the terminal shows '$told'"
fi

# ---- No argument, and --help ---------------------------------------------------
# With no argument there is nothing to answer: on a terminal the help is
# paged all the same, and once it is closed the reason follows and the run
# ends with 1. --help writes the usage as GNU tools do: whole, with no
# prompt, and exits 0.

start bare 25 ''
expect_page bare 0 22 "$more_prompt" 25 "no argument"
keys bare Escape
wait_file "$work/bare.rc" && [ "$(cat "$work/bare.rc")" = 1 ] ||
    fail "bare: exit code '$(cat "$work/bare.rc" 2>/dev/null)' after Esc, not 1"
expect_mode_restored bare
tmux_ capture-pane -J -p -t bare |
    grep -qxF "Drovek: nothing to answer: no drive, path or query was given; 'drovek --help' shows the help" ||
    fail "bare: no reason on the screen after Esc"

start usage 25 --help
if wait_file "$work/usage.rc"; then
    [ "$(cat "$work/usage.rc")" = 0 ] || fail "usage: exit code '$(cat "$work/usage.rc")'"
    screen usage
    grep -q -e "$more_prompt" -e "$end_prompt" "$work/screen" && fail "usage: a prompt was shown"
    [ "$(row 23)" = "$(tail -n 1 "$usage")" ] || fail "usage: row 23 is '$(row 23)', not the usage's last line"
else
    fail "usage: --help waited for a key"
fi

# ---- 24 rows: 22 lines a page, which divides 154 ----------------------------

start short 24
expect_page short 0 21 "$more_prompt" 24 "first page"
keys short End
wait_row short 0 "$end_prompt" && [ "$(row 1)" = "" ] || fail "short: End did not go straight to the end prompt"
keys short PageUp
expect_page short 132 153 "$more_prompt" 24 "PgUp at the end prompt"
keys short q  # q closes as Esc does
wait_file "$work/short.rc" && [ "$(cat "$work/short.rc")" = 0 ] || fail "short: q did not end the program with 0"
expect_mode_restored short
[ "$(tmux_ display -p -t short '#{cursor_x}')" = 0 ] || fail "short: after q the cursor is not in column 0"

# ---- Ctrl-C -----------------------------------------------------------------

start interrupt 25
wait_row interrupt 23 "$more_prompt"
keys interrupt C-c
wait_file "$work/interrupt.rc" && [ "$(cat "$work/interrupt.rc")" = 130 ] || fail "interrupt: Ctrl-C did not end the program with SIGINT"
expect_mode_restored interrupt

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "PASS"
