#!/usr/bin/env python3
"""Rows against volumes that fail, output that is lost, and queries typed
wrong, run against the real program.

    failures.py --native path/to/drovek [--fs path/to/drovekfs]
    failures.py --wine path/to/Drovek.exe [--fs path/to/drovekfs]

Volume rows mount drovekfs (tests/fuse/drovekfs.c), a FUSE file system
whose answers each row chooses: a statfs that never answers although the
daemon has read the request, a daemon stopped with SIGSTOP, a volume that
answers only once it has woken after a few seconds, questions that fail.
Its figures keep blocks in reserve, so that free space to the caller and
free space in all differ. Each row mounts a volume of its own
and tears it down when it ends, however it ends: the daemon is killed
first (the kernel then aborts the connection and every waiter gets an
error), then the mount is unmounted.

Each run reads the program's standard output and error to their end, as a
shell's $(...) does, within a bound of its own: the program's time limit
and a wide margin. A run that outlives it fails the row, and its volume is
torn down to free whatever still waits on it. Speed is never checked.

Write-error rows send standard output where it cannot go. Typo rows run
queries that cannot be read, through sh natively and in a batch file in
Wine's cmd.exe.

Mounting needs root and /dev/fuse. Where nothing can be mounted the other
rows still run, and the run ends with code 77 (skipped) unless one failed;
where DROVEK_CI is set, rows left out fail the run instead.
"""
import contextlib
import errno
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from common import (DEFAULT_LIMIT, FS_FREE, FS_RECORD, HUNG_ROWS, MARGIN, Rows, Volumes, as_nobody, boot_wine,
                    command_of, filled, line, mismatch, no_answer, note_rerun, paths_of, reachable_copy, refusal,
                    remove_base, root_answer, run_to_end, runner_arguments, shown, silent_start, time_limit_of,
                    volume_row, windows_path)


# ---- Running the program ------------------------------------------------------

def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def close_stdout():
    os.close(1)


# ---- Volume rows -----------------------------------------------------------------------

# A daemon stopped with SIGSTOP: nothing is read, every question waits.
STOPPED_ROWS = [
    (["{path}", "/all", "/TIMEOUT:2"], "{path}"),
    (["1", "b", "on", "{query}", "/echo", "/TIMEOUT:2"], "{query}"),
    # Without /TIMEOUT the default limit ends the wait.
    (["{path}", "/all"], "{path}"),
]

# A volume that answers only once it has woken, WAKE seconds after the
# first question (a disk that spins up): the time limit pinned from both
# sides. 5 s and the default outlast the wake, 2 s does not, 0 waits as
# long as it takes. Each row: the command line, standard output, the exit
# code, and what the no-answer line names (None: the run answers, and
# says nothing on standard error). The daemon's log shows that every
# row's volume was woken, so that no answer came without the wait.
WAKE = 3
SLOW_ROWS = [
    (["{path}", "/all", "/TIMEOUT:5"], FS_RECORD, 0, None),
    (["{path}", "/all", "/TIMEOUT:2"], b"", 1, "{path}"),
    (["{path}", "/all"], FS_RECORD, 0, None),
    (["{path}", "/all", "/TIMEOUT:0"], FS_RECORD, 0, None),
    (["%d" % FS_FREE, "b", "on", "{query}", "/echo", "/TIMEOUT:5"], b"%d" % FS_FREE, 0, None),
    (["%d" % FS_FREE, "b", "on", "{query}", "/echo", "/TIMEOUT:2"], b"", 1, "{query}"),
    (["%d" % (FS_FREE + 1), "b", "on", "{query}", "/always"], b"%d" % FS_FREE, 255, None),
]

# A volume that answers at once: the figures free to the caller, never
# those free in all (7680 blocks).
FIGURE_ROWS = [
    (["{path}"], b"26214400"),
    (["{path}", "/USED"], b"78643200"),
    (["{path}", "/PU"], b"75.00"),
]

# Questions the system refuses: no answer at all. The exit code is 1,
# standard output stays empty whatever the switches ask for, and standard
# error says why. An existence question refused is no "not found" either.
REFUSED_ROWS = [
    (["--statfs=eio"], ["{path}", "/all"], "{path}", errno.EIO),
    (["--statfs=eio"], ["{path}", "/all", "/crlf"], "{path}", errno.EIO),
    (["--statfs=eio"], ["{path}", "/pf", "/q"], "{path}", errno.EIO),
    (["--statfs=eio"], ["1", "b", "on", "{query}", "/always"], "{query}", errno.EIO),
    (["--statfs=eio"], ["0", "b", "on", "{query}", "/echo", "/always", "/crlf"], "{query}", errno.EIO),
    (["--getattr=eacces"], ["{path}", "/all"], "{path}", errno.EACCES),
    (["--getattr=eacces"], ["{path}{sep}sub", "/SIZE", "/crlf"], "{path}{sep}sub", errno.EACCES),
]

# A daemon that died and left its mount (sshfs on a dropped link): every
# question is refused with ENOTCONN.
DEAD_ROWS = [
    (["{path}", "/all"], "{path}"),
    (["{path}", "/all", "/crlf"], "{path}"),
    (["1", "b", "on", "{query}", "/always", "/crlf"], "{query}"),
]


def check_hung(table, volumes, runner, program):
    for options, args, subject, question in HUNG_ROWS:
        def check(volume, names, args, result):
            name = "hung volume (%s): %s" % (" ".join(options), " ".join(args))
            table.expect(name, result, 1, b"", no_answer(runner, subject.format(**names), time_limit_of(args)))
            log = volume.log()
            table.check(name + ": the daemon read the request", "drovekfs: %s: blocked" % question in log,
                        "daemon log %r" % log[-300:])
        volume_row(volumes, runner, program, options, args, check)


def check_stopped(table, volumes, runner, program):
    for args, subject in STOPPED_ROWS:
        def check(volume, names, args, result):
            table.expect("stopped daemon: " + " ".join(args), result, 1, b"",
                         no_answer(runner, subject.format(**names), time_limit_of(args)))
        volume_row(volumes, runner, program, [], args, check, stopped=True)


# Rows that never need the current directory, run from inside a volume on
# which every question hangs. The daemon must be asked nothing.
CWD_ROWS = [
    (["/", "/all"], True),
    (["1", "b", "on", "c:", "/echo"], False),
]


def check_cwd_on_hung_volume(table, volumes, runner, program):
    for args, all_figures in CWD_ROWS:
        expected = root_answer(all_figures)

        def check(volume, names, args, result):
            name = "current directory on a hung volume: " + " ".join(args)
            table.expect(name, result, 0, expected, b"")
            log = volume.log()
            table.check(name + ": the volume was asked nothing", "blocked" not in log, "daemon log %r" % log[-300:])
        volume_row(volumes, runner, program, ["--statfs=block", "--getattr=block"], args, check,
                   cwd_on_volume=True)


def check_slow(table, volumes, runner, program):
    for args, out, code, subject in SLOW_ROWS:
        def check(volume, names, args, result):
            name = "volume that wakes in %d s: %s" % (WAKE, " ".join(args))
            err = b"" if subject is None else no_answer(runner, subject.format(**names), time_limit_of(args))
            table.expect(name, result, code, out, err)
            log = volume.log()
            table.check(name + ": the volume was woken", "drovekfs: statfs /: waking, %d s" % WAKE in log,
                        "daemon log %r" % log[-300:])
        volume_row(volumes, runner, program, ["--statfs=slow", "--delay=%d" % WAKE], args, check)


def check_figures(table, volumes, runner, program):
    for number, (args, out) in enumerate(FIGURE_ROWS):
        def check(volume, names, args, result):
            table.expect("figures: " + " ".join(args), result, 0, out, b"")
            if number == 0:
                figures = os.statvfs(volume.path)
                table.check("figures: drovekfs keeps blocks in reserve",
                            figures.f_bfree > figures.f_bavail and figures.f_bavail * figures.f_frsize == FS_FREE,
                            "f_bfree %d, f_bavail %d" % (figures.f_bfree, figures.f_bavail))
        volume_row(volumes, runner, program, [], args, check)


def check_refused(table, volumes, runner, program):
    for options, args, subject, error in REFUSED_ROWS:
        def check(volume, names, args, result):
            table.expect("refusing volume (%s): %s" % (" ".join(options), " ".join(args)), result, 1, b"",
                         refusal(runner, subject.format(**names), error))
        volume_row(volumes, runner, program, options, args, check)
    for args, subject in DEAD_ROWS:
        def check(volume, names, args, result):
            table.expect("dead daemon: " + " ".join(args), result, 1, b"",
                         refusal(runner, subject.format(**names), errno.ENOTCONN))
        volume_row(volumes, runner, program, [], args, check, dead=True)


def check_trace_then_reason(table, volumes, runner, program):
    """With both streams in one file, the trace comes first and the reason
    the run ended last, each line whole."""
    def check(volume, names, args, result):
        end = b"DEBUG: Single arg (non-query) mode (drive/path only detected [%s])%s" % (
            names["path"].encode(), line(runner, ""))
        out = result.out or b""
        reason = out[out.rfind(end) + len(end):] if end in out else b""
        wrong = mismatch(refusal(runner, names["path"], errno.EIO), reason)
        table.check("2>&1 with /DEBUG: the trace, then the reason", result.code == 1 and end in out and not wrong,
                    "exit %s, %r" % (result.code, shown(out[-400:])))
    volume_row(volumes, runner, program, ["--statfs=eio"], ["{path}", "/all", "/debug"], check,
               stderr=subprocess.STDOUT)


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def check_killed_prober(table, volumes, runner, program):
    """A prober killed while it waits for a volume ends the run at once
    with 1 and says so; the run never waits for its time limit, and never
    takes the path for missing. The daemon is stopped, so that the
    question waits, unread, where SIGKILL still reaches the prober."""
    killed = []

    def kill_prober(process):
        # The prober's first question is the volume's, which waits on the
        # stopped daemon; it is killed a second after it appears.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not children_of(process.pid):
            time.sleep(0.05)
        time.sleep(1)
        for child in children_of(process.pid):
            os.kill(child, signal.SIGKILL)
            killed.append(child)

    volume = volumes.mount([], stopped=True)
    if volume is None:
        return
    try:
        args = [volume.path, "/all", "/TIMEOUT:600"]
        # Bound well below the time limit: the run must not wait for it.
        result = run_to_end(command_of(runner, program, args), 60, volumes=[volume], started=kill_prober)
        table.check("killed prober: a prober was there to kill", bool(killed))
        table.expect("killed prober: " + " ".join(args), result, 1, b"",
                     line(runner, "Drovek: '%s': the process asking the system ended without an answer" %
                          volume.path))
    finally:
        volume.tear_down()


# A symbolic link to itself: the system refuses every question about it
# (ELOOP), on any file system.
LOOP_ROWS = [
    (["{path}", "/all"], "{path}"),
    (["1", "b", "on", "{query}", "/always"], "{query}"),
]


def check_symlink_loop(table, runner, program, base):
    loop = os.path.join(base, "loop")
    os.symlink("loop", loop)
    names = paths_of(runner, loop)
    for args, subject in LOOP_ROWS:
        args = filled(args, names)
        result = run_to_end(command_of(runner, program, args), DEFAULT_LIMIT + MARGIN[runner])
        table.expect("symbolic link loop: " + " ".join(args), result, 1, b"",
                     refusal(runner, subject.format(**names), errno.ELOOP))


# ---- Write errors ----------------------------------------------------------------------

# Command lines that write to standard output in each mode, and what they
# return when it can be written: whatever that is, a lost answer exits 1.
WRITING_ROWS = [
    ["/VER"],
    ["c:", "/all"],
    ["1", "b", "c:", "/echo"],
    ["1e300", "b", "c:", "/always"],
    [],
    ["/?"],
    ["--help"],
]


def writing_rows(runner):
    """The rows that write on standard output: natively, one with no
    argument has nothing to answer and writes nothing there."""
    return [args for args in WRITING_ROWS if args or runner != "native"]


def fill_tmpfs(base):
    """A small tmpfs with no room left, and the path of a file on it; None
    when it cannot be mounted."""
    mount = os.path.join(base, "full")
    os.mkdir(mount)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        os.rmdir(mount)
        return None, None
    try:
        with open(os.path.join(mount, "filler"), "wb", buffering=0) as f:
            while True:
                f.write(b"\0" * 4096)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    return mount, os.path.join(mount, "out.txt")


def write_error(runner, code):
    if code is None:
        return b""
    if runner == "native":
        return line(runner, "Drovek: write error: " + os.strerror(code))
    return re.compile(rb"Drovek: write error: [^\r\n]+\r\n")


@contextlib.contextmanager
def file_sink(path):
    with open(path, "wb") as sink:
        yield sink, None


@contextlib.contextmanager
def closed_sink():
    yield None, close_stdout


@contextlib.contextmanager
def pipe_sink(preexec):
    """A pipe whose reader has gone before the program starts."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        yield writer, preexec
    finally:
        os.close(writer)


# Where standard output cannot go: the runners, the standard output and the
# preparation of the process (from the path of a file on a full tmpfs), the
# exit code and the error the program must name (None: it says nothing).
SINKS = [
    ("> /dev/full", ("native", "wine"), lambda full: file_sink("/dev/full"), 1, errno.ENOSPC),
    ("stdout closed", ("native", "wine"), lambda full: closed_sink(), 1, errno.EBADF),
    ("reader gone, SIGPIPE ignored", ("native", "wine"), lambda full: pipe_sink(ignore_sigpipe), 1, errno.EPIPE),
    # Where SIGPIPE is not ignored, it ends the program as it ends any other.
    ("reader gone", ("native",), lambda full: pipe_sink(None), -signal.SIGPIPE, None),
    ("file on a full tmpfs", ("native", "wine"), file_sink, 1, errno.ENOSPC),
]


def check_write_errors(table, runner, program, base):
    full_mount, full_file = fill_tmpfs(base)
    if full_mount is None:
        table.skip("full tmpfs rows: mounting a tmpfs was refused (root is needed)")
    try:
        for sink_name, runners, sink, code, error in SINKS:
            if runner not in runners or (sink is file_sink and full_file is None):
                continue
            for args in writing_rows(runner):
                # Every row expects a line on standard error: one that ends
                # as Wine's failed start does is run once more.
                for _ in range(2):
                    with sink(full_file) as (stdout, preexec):
                        result = run_to_end(command_of(runner, program, args), DEFAULT_LIMIT + MARGIN[runner],
                                            stdout=stdout, preexec=preexec)
                    if error is None or not silent_start(runner, result):
                        break
                    note_rerun(args)
                table.expect("%s: %s" % (sink_name, " ".join(args) or "(no arguments)"), result, code, None,
                             write_error(runner, error))
    finally:
        if full_mount is not None:
            subprocess.run(["umount", "-l", full_mount], stderr=subprocess.DEVNULL)


# ---- Queries typed wrong ------------------------------------------------------------

QUERY_TOLD = "Drovek: cannot read the query '%s'; 'Drovek /?' shows the help"
NOTHING_TOLD = "Drovek: nothing to answer: no drive, path or query was given; 'Drovek /?' shows the help"

# A typo, or a variable left empty, is no answer: exit 1 (2 for a drive or
# path that names nothing), so that a batch file never reads it as enough
# space, nothing for $(...) or FOR /F to capture, and one line on standard
# error that says why. Help that was asked for exits 0 and is listed
# wherever it goes. The runners a row is for, then the arguments, the exit
# code and the line told (None: the help is listed), as Drovek.exe tells it:
# drovek names its help 'drovek --help'.
SYNTAX_TOLD = "Drovek: syntax error in '%s': a drive is written with its colon"
TYPO_ROWS = [
    # unit words
    ("*", ["100", "kilo", "c:"], 1, QUERY_TOLD % "100 kilo c:"),
    ("*", ["100", "GiGB", "on", "d:"], 1, QUERY_TOLD % "100 GiGB d:"),
    ("*", ["100", "megs", "on", "c:"], 1, QUERY_TOLD % "100 megs c:"),
    ("*", ["100", "", "c:"], 1, QUERY_TOLD % "100  c:"),
    # drive specifications
    ("*", ["100", "MB", "\\\\?\\"], 1, QUERY_TOLD % "100 MB \\\\?\\"),
    ("*", ["100", "MB", "\\\\?\\1:"], 1, SYNTAX_TOLD % "\\\\?\\1:"),
    ("wine", ["100", "MB", "fred"], 1, SYNTAX_TOLD % "fred"),
    ("native", ["100", "MB", "fred"], 2, "Drovek: 'fred': No such file or directory"),  # a relative path
    ("*", ["100", "MB", ""], 2, "Drovek: '': an empty argument names no drive or path"),  # '"%DRIVE%"' unset
    ("*", ["100", "\\\\?\\1:"], 1, QUERY_TOLD % "100 \\\\?\\1:"),
    # values that hold no number, or a number and no unit
    ("*", ["", "MB", "c:"], 1, QUERY_TOLD % " MB c:"),
    ("*", ["", "c:"], 1, QUERY_TOLD % " c:"),
    ("*", ["fred", "c:"], 1, QUERY_TOLD % "fred c:"),
    ("*", ["nan", "b", "c:"], 1, QUERY_TOLD % "nan b c:"),
    ("*", ["inf", "MB", "c:"], 1, QUERY_TOLD % "inf MB c:"),
    ("*", ["12abc", "c:"], 1, QUERY_TOLD % "12abc c:"),
    ("*", ["0x10", "b", "c:"], 1, QUERY_TOLD % "0x10 b c:"),
    ("*", ["10x", "MB", "c:"], 1, QUERY_TOLD % "10x MB c:"),
    ("*", ["MB", "on", "c:"], 1, QUERY_TOLD % "MB c:"),  # '%SIZE% MB on c:' with SIZE empty
    ("native", ["/sise", "c:"], 1, QUERY_TOLD % "/sise c:"),  # where '/' begins a path
    ("native", ["//h", "c:"], 1, QUERY_TOLD % "//h c:"),
    # nothing to answer: switches and noise words alone
    ("*", ["/all"], 1, NOTHING_TOLD),  # '%DRIVE% /all' with DRIVE empty
    ("*", ["/echo", "/q"], 1, NOTHING_TOLD),
    ("*", ["free", "on", "drive"], 1, NOTHING_TOLD),
    # help asked for
    ("native", [], 1, NOTHING_TOLD),  # '$(drovek $VOLUME)' with VOLUME unset
    ("wine", [], 0, None),
    ("*", ["/?"], 0, None),
    ("*", ["/H"], 0, None),
    ("*", ["//H"], 0, None),
    ("*", ["--help"], 0, None),
]


def typo_rows(runner):
    help_named = (lambda told: told.replace("'Drovek /?'", "'drovek --help'")) if runner == "native" else str
    return [(args, code, told if told is None else help_named(told))
            for runners, args, code, told in TYPO_ROWS if runners in ("*", runner)]


def quoted(arg):
    """An argument as sh and cmd.exe are given it: an empty one as ""."""
    return '""' if arg == "" else arg


def check_typos_in_shell(table, program):
    """Each row as a shell script captures it: the exit code, and whether
    $(...) kept anything."""
    for args, code, told in typo_rows("native"):
        result = run_to_end(["sh", "-c", 'v=$("$0" "$@"); c=$?; [ -n "$v" ] && w=text || w=nothing; echo "$c $w"',
                             program] + args, DEFAULT_LIMIT + MARGIN["native"])
        kept = b"nothing" if told is not None else b"text"
        err = b"" if not told else line("native", told)
        table.expect("sh: %s" % (" ".join(map(quoted, args)) or "(no arguments)"), result, 0,
                     b"%d %s\n" % (code, kept), err)


def batch_verdicts(table, program, base, name, rows, captured=None):
    """Runs one batch file that captures each row with FOR /F, as batch
    files do, runs it again and tests ERRORLEVEL 1; returns a line per row,
    '<failed|succeeded> <level> [<captured>]', or None when it did not run
    to its end. Rows whose captured[i] is false are not captured (Wine's
    cmd.exe cannot take the help's own batch lines into a variable)."""
    exe = windows_path(os.path.abspath(program))
    lines = ["@ECHO OFF"]
    for i, args in enumerate(rows):
        command = "%s %s" % (exe, " ".join(quoted(arg) for arg in args))
        lines.append("SET V=")
        if captured is None or captured[i]:
            lines.append("FOR /F \"tokens=*\" %%%%i IN ('%s 2^>NUL') DO SET V=%%%%i" % command)
        lines.append("%s >NUL 2>NUL" % command)
        lines.append("IF ERRORLEVEL 1 (ECHO failed %ERRORLEVEL% [%V%]) ELSE (ECHO succeeded %ERRORLEVEL% [%V%])")
    script = os.path.join(base, name)
    with open(script, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    result = run_to_end(["wine", "cmd", "/c", windows_path(script)], len(rows) * MARGIN["wine"])
    table.check("batch %s: runs to its end" % name, not result.note, result.note or "")
    answers = result.out.split(b"\r\n")
    return [answers[i] if i < len(answers) else None for i in range(len(rows))]


def check_typos_in_batch(table, program, base):
    rows = typo_rows("wine")
    verdicts = batch_verdicts(table, program, base, "typos.bat", [args for args, _, _ in rows],
                              [told is not None for _, _, told in rows])
    for (args, code, told), got in zip(rows, verdicts):
        expected = (b"failed %d []" if code else b"succeeded %d []") % code
        ok = got == expected
        table.check("batch: %s" % " ".join(quoted(arg) for arg in args), ok, "expected %r, got %r" % (expected, got))


# A unit glued to the number reads as the word after it. Each row's glued
# form must answer exactly as its spaced form; the figures are those of
# drive C:, in units too large for other writers to move them between the
# two runs. '1PB' pins that the glued unit is read at all: nobody has a PiB
# free, while 1 byte would be.
GLUED_ROWS = [
    (["1PB", "c:", "/always"], ["1", "PB", "c:", "/always"], 255),
    (["1tb", "on", "c:", "/always", "/crlf"], ["1", "tb", "on", "c:", "/always", "/crlf"], None),
    (["0.000001Pb", "c:", "/echo"], ["0.000001", "Pb", "c:", "/echo"], 0),
    (["1.5TB", "on", "drive", "c:", "/echo", "/always"], ["1.5", "TB", "on", "drive", "c:", "/echo", "/always"], None),
    (["100bytes", "c:"], ["100", "bytes", "c:"], 0),
    (["500M", "c:"], ["500", "M", "c:"], 0),
    # 'MB' where the drive goes: a syntax error on Windows, natively a path
    # relative to the current directory that is not there.
    (["10GB", "MB", "c:", "/echo"], ["10", "GB", "MB", "c:", "/echo"], {"native": 2, "wine": 1}),
]


def check_glued_units(table, runner, program, base):
    codes = [code.get(runner) if isinstance(code, dict) else code for _, _, code in GLUED_ROWS]
    if runner == "native":
        for (glued, spaced, _), code in zip(GLUED_ROWS, codes):
            got = run_to_end(command_of(runner, program, glued), DEFAULT_LIMIT + MARGIN[runner])
            want = run_to_end(command_of(runner, program, spaced), DEFAULT_LIMIT + MARGIN[runner])
            same = (got.code, got.out, got.err) == (want.code, want.out, want.err)
            table.check("glued unit: " + " ".join(glued), same and code in (None, got.code),
                        "exit %s %r, spaced exit %s %r" % (got.code, got.out, want.code, want.out))
        return
    rows = [args for glued, spaced, _ in GLUED_ROWS for args in (glued, spaced)]
    verdicts = batch_verdicts(table, program, base, "glued.bat", rows)
    for i, ((glued, spaced, _), code) in enumerate(zip(GLUED_ROWS, codes)):
        got, want = verdicts[2 * i], verdicts[2 * i + 1]
        if got != want:
            # Wine's cmd.exe has been seen, rarely, to capture nothing from
            # a run that answered: the pair is run once more, and said so.
            print("note: the pair for '%s' differed (%r, %r); ran once more" % (" ".join(glued), got, want))
            got, want = batch_verdicts(table, program, base, "glued-again.bat", [glued, spaced])
        ok = got is not None and got == want
        if ok and code is not None:
            ok = got.split(b" ")[1] == b"%d" % code
        table.check("batch glued unit: " + " ".join(glued), ok, "%r, spaced %r" % (got, want))


# ---- The process -----------------------------------------------------------------------

def root_type():
    """The file-system type of the mount in sight on '/'."""
    found = None
    with open("/proc/self/mountinfo") as table:
        for fields in (entry.split() for entry in table):
            if fields[4] == "/":
                found = fields[fields.index("-") + 1]
    return found


def check_no_prober(table, program, base):
    """With no process to spare (RLIMIT_NPROC reached), the program never
    asks itself what could wait on a device or a daemon: '/' is refused
    with the reason, unless it is a memory file system; never taken for
    'not found' (prober.py has the other modes and volumes)."""
    copy = reachable_copy(program, base)
    in_memory = root_type() in ("tmpfs", "ramfs")
    for args in (["/", "/all"], ["1", "b", "on", "/", "/echo"]):
        result = run_to_end(as_nobody([copy] + args, nproc=1), DEFAULT_LIMIT + MARGIN["native"])
        name = "prlimit --nproc=1: " + " ".join(args)
        if in_memory:
            table.expect(name, result, 0, root_answer(args[-1] == "/all"), b"")
        else:
            table.expect(name, result, 1, b"", line("native", "Drovek: '/': no prober could start: " +
                                                    os.strerror(errno.EAGAIN)))


# Watches, as the PID 1 of a namespace of its own that reaps no one but the
# child it started, whether a run leaves a zombie behind.
ZOMBIE_WATCH = r"""
import os, subprocess, sys, time
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
time.sleep(0.5)
zombies = []
for pid in os.listdir("/proc"):
    if pid.isdigit():
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        if stat.rsplit(")", 1)[1].split()[0] == "Z":
            zombies.append(stat.split(")")[0] + ")")
print(code, zombies)
"""


def check_zombies(table, program):
    for args in (["/", "/all"], ["1", "b", "on", "/", "/echo"], ["/drovek-nowhere"]):
        command = ["unshare", "--pid", "--fork", "--mount-proc", sys.executable, "-c", ZOMBIE_WATCH, program] + args
        result = run_to_end(command, DEFAULT_LIMIT + MARGIN["native"])
        missing = args == ["/drovek-nowhere"]
        told = line("native", "Drovek: '/drovek-nowhere': No such file or directory") if missing else b""
        table.expect("PID 1 that reaps no one: " + " ".join(args), result, 0, b"%d []\n" % (2 if missing else 0), told)


def check_zombie_after_time_out(table, volumes, program):
    """A question that the time limit ended: its prober, killed, is reaped
    before the run ends, so that a PID 1 that reaps no one gathers none."""
    volume = volumes.mount([], stopped=True)
    if volume is None:
        return
    try:
        args = [volume.path, "/all", "/TIMEOUT:1"]
        command = ["unshare", "--pid", "--fork", "--mount-proc", sys.executable, "-c", ZOMBIE_WATCH, program] + args
        result = run_to_end(command, 1 + MARGIN["native"], volumes=[volume])
        table.expect("PID 1 that reaps no one: stopped daemon: " + " ".join(args), result, 0, b"1 []\n",
                     no_answer("native", volume.path, 1))
    finally:
        volume.tear_down()


def check_escaped_names(table, program, base):
    """A name with a line feed and a terminal sequence in it, refused to an
    unprivileged user: the diagnostic stays one line and sends nothing to
    the terminal."""
    copy = reachable_copy(program, base)
    private = os.path.join(base, "private")
    os.mkdir(private, 0o700)
    name = os.path.join(private, "a\nb\x1b[31mc\x9b")
    os.mkdir(name)
    shown_name = name.replace("\n", "\\n").replace("\x1b", "\\x1b").replace("\x9b", "\\xc2\\x9b")
    told = line("native", "Drovek: '%s': %s" % (shown_name, os.strerror(errno.EACCES)))
    for args in ([name, "/all"], ["1", "b", "on", name, "/always"]):
        result = run_to_end(as_nobody([copy] + args), DEFAULT_LIMIT + MARGIN["native"])
        table.expect("escaped name: " + " ".join(args).replace("\n", "\\n"), result, 1, b"", told)


# ---- The run -------------------------------------------------------------------------------

def main():
    parser = runner_arguments()
    parser.add_argument("--fs", help="the drovekfs program; without it the volume rows are skipped")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    runner = options.runner
    fs = os.path.abspath(options.fs) if options.fs else None
    table = Rows()
    if runner == "wine":
        boot_wine()

    # A run that is told to stop still tears down what it mounted.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    # Mount points as /proc/self/mountinfo names them: no link on the way.
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-failures-"))
    try:
        volumes = Volumes(fs, base, table)
        if runner == "native":
            check_hung(table, volumes, runner, program)
            check_cwd_on_hung_volume(table, volumes, runner, program)
        check_stopped(table, volumes, runner, program)
        check_slow(table, volumes, runner, program)
        check_figures(table, volumes, runner, program)
        check_refused(table, volumes, runner, program)
        check_trace_then_reason(table, volumes, runner, program)
        check_symlink_loop(table, runner, program, base)
        check_write_errors(table, runner, program, base)
        check_glued_units(table, runner, program, base)
        if runner == "native":
            check_killed_prober(table, volumes, runner, program)
            check_no_prober(table, program, base)
            check_zombies(table, program)
            check_zombie_after_time_out(table, volumes, program)
            check_escaped_names(table, program, base)
            check_typos_in_shell(table, program)
        else:
            check_typos_in_batch(table, program, base)
    finally:
        remove_base(table, base)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
