#!/usr/bin/env python3
"""Each way the native program makes its prober, against volumes that hang.

    prober.py path/to/drovek [--fs path/to/drovekfs] [--no-shared-clone path/to/no_shared_clone]

The prober shares the program's memory (a clone with CLONE_VM). Where such
a clone is refused, it is forked: no_shared_clone (tests/wrappers) runs the
program under a seccomp filter that refuses it, as a sandbox may. Where
close_range is refused (no_shared_clone --no-close-range), the clone closes
its copy of the descriptors one by one. Under valgrind, which ends a
program that makes such a clone, it is forked too.

Each way meets the volumes of common.py's HUNG_ROWS: a statfs or getattr
that the daemon has read and never answers, which not even SIGKILL ends.
The run must end within the row's limit and a wide margin, with the
no-answer line. While a question hangs, the prober is looked at: a process
of its own (not a thread of the program) and the program's child, holding
none of the program's descriptors (only its socket, and the path it asks
about), and sharing the program's memory exactly in the way that says so.
A prober whose program is killed while its question waits on a stopped
daemon ends too; a prober killed there leaves its program to say that no
answer came.

Piled up: a volume whose daemon has taken statfs and holds it is checked
ten times, and in every mode; the first check waits its limit, the others
are answered at once, from the mark the first one's prober holds, and one
prober is left, whatever the number of checks; once the daemon answers,
that prober ends and the volume is asked as usual. Where no prober can
start (a filter refusing every clone and fork, a user at its process
limit), a hung volume is refused at once in every mode, and a tmpfs is
still asked. Speed is never checked, but that a run ends before its limit.

Mounting needs root and /dev/fuse; where nothing can be mounted, or a way
cannot be had (no wrapper, no valgrind), that is said, and the run ends
with code 77 (skipped) unless a row failed.
"""
import argparse
import ctypes
import errno
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from common import (FS_RECORD, HUNG_ROWS, MARGIN, WINE_ENV, Rows, Volumes, as_nobody, detach, filled, line,
                    mount_tmpfs, no_answer, paths_of, reachable_copy, remove_base, root_answer, run_to_end,
                    time_limit_of)


# kcmp(2): whether two processes share a resource.
KCMP_NUMBER = {"x86_64": 312, "aarch64": 272}
KCMP_VM = 1
KCMP_FILES = 2


class Way:
    def __init__(self, name, prefix, shares_memory, held, env=None):
        self.name = name
        self.prefix = prefix  # what the program is run through
        self.env = env or WINE_ENV
        self.shares_memory = shares_memory
        # Whether the prober's descriptors are checked: its socket and the
        # path it asks about, nothing else; not where the runner holds
        # descriptors of its own (valgrind).
        self.held = held


def kcmp(first, second, kind):
    """0 when the two processes share the resource; None when the system
    cannot tell (no kcmp)."""
    number = KCMP_NUMBER.get(platform.machine())
    if number is None:
        return None
    libc = ctypes.CDLL(None, use_errno=True)
    result = libc.syscall(number, first, second, kind, 0, 0)
    return None if result < 0 else result


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if parent_of(int(entry)) == pid:
                    found.append(int(entry))
            except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                pass
    return found


def descriptors(pid):
    """What each descriptor of a process names: 'pipe:[…]', 'socket:[…]',
    a path."""
    folder = "/proc/%d/fd" % pid
    names = {}
    for fd in os.listdir(folder):
        try:
            names[int(fd)] = os.readlink(os.path.join(folder, fd))
        except FileNotFoundError:
            pass
    return names


def has_ended(pid):
    """Gone, or a zombie waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def prober_problems(way, caller, asked):
    """What is wrong with the prober of caller, which is in a question
    about the path asked."""
    probers = children_of(caller)
    if len(probers) != 1:
        return ["%d children of the program, not one prober" % len(probers)]
    prober = probers[0]
    problems = []
    with open("/proc/%d/status" % prober) as f:
        group = [line.split()[1] for line in f if line.startswith("Tgid:")]
    if group != [str(prober)]:
        problems.append("the prober is a thread of process %s" % group)
    # Standard output and error are what a shell's $(...) waits on.
    mine = descriptors(caller)
    outputs = {mine.get(1), mine.get(2)} - {None}
    held = descriptors(prober)
    shared = sorted(name for name in held.values() if name in outputs)
    if shared:
        problems.append("the prober holds the program's %s" % ", ".join(shared))
    kinds = sorted("socket" if name.startswith("socket:") else "asked" if name == asked else name
                   for name in held.values())
    if way.held and kinds != ["asked", "socket"]:
        problems.append("the prober holds %r, not its socket and %s" % (held, asked))
    same_memory = kcmp(caller, prober, KCMP_VM)
    if same_memory is not None and (same_memory == 0) != way.shares_memory:
        problems.append("the prober %s the program's memory" % ("shares" if same_memory == 0 else "does not share"))
    if kcmp(caller, prober, KCMP_FILES) == 0:
        problems.append("the prober shares the program's descriptor table")
    return problems


def start(way, args):
    return subprocess.Popen(way.prefix + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=way.env, start_new_session=True)


def finish(process, bound, volume):
    """Reads the run to its end within bound seconds; (code, out, err, note)."""
    try:
        out, err = process.communicate(timeout=bound)
        return process.returncode, out, err, None
    except subprocess.TimeoutExpired:
        volume.tear_down()
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err, "still running, or its output open, after %d s" % bound


def check_hung(table, volumes, way, program):
    """The hung rows (common.py), run the way's way."""
    for options, args, subject, question in HUNG_ROWS:
        volume = volumes.mount(options)
        if volume is None:
            continue
        try:
            names = paths_of("native", volume.path)
            args = filled(args, names)
            bound = time_limit_of(args) + MARGIN["native"]
            result = run_to_end(way.prefix + [program] + args, bound, volumes=[volume])
            name = "%s: hung volume (%s): %s" % (way.name, " ".join(options), " ".join(args))
            table.expect(name, result, 1, b"", no_answer("native", subject.format(**names), time_limit_of(args)))
            table.check(name + ": the daemon read the request", "drovekfs: %s: blocked" % question in volume.log(),
                        volume.log()[-300:])
        finally:
            volume.tear_down()


def check_prober_in_question(table, volumes, way, program):
    """The prober looked at while its statfs hangs; the run then ends in
    time all the same."""
    volume = volumes.mount(["--statfs=block"])
    if volume is None:
        return
    try:
        args = [volume.path, "/all", "/TIMEOUT:8"]
        process = start(way, [program] + args)
        name = "%s: the prober in a hung statfs" % way.name
        blocked = wait_for(lambda: "statfs /: blocked" in volume.log() or process.poll() is not None, 60)
        if blocked and process.poll() is None:
            problems = prober_problems(way, process.pid, volume.path)
            table.check(name, not problems, "\n  " + "\n  ".join(problems))
        else:
            table.check(name, False, "the daemon was never asked: %r" % volume.log()[-300:])
        code, out, err, note = finish(process, 8 + MARGIN["native"], volume)
        expected = no_answer("native", volume.path, 8)
        table.check(name + ": ends with the no-answer line", (code, out, err, note) == (1, b"", expected, None),
                    "exit %s, stdout %r, stderr %r, %s" % (code, out, err, note))
    finally:
        volume.tear_down()


def with_prober_asking(table, volumes, way, program, name, act):
    """Runs the program on a volume whose daemon is stopped and, once its
    prober is in its question, calls act(process, prober, volume) to check
    what follows; the volume and the run are undone however it ends."""
    volume = volumes.mount([], stopped=True)
    if volume is None:
        return
    process = start(way, [program, volume.path, "/all", "/TIMEOUT:120"])
    try:
        probers = []

        def started():
            probers[:] = children_of(process.pid)
            return bool(probers)
        if not wait_for(started, 60):
            table.check(name, False, "no prober was started")
            return
        time.sleep(0.3)  # into its question, which waits for the stopped daemon
        act(process, probers[0], volume)
    finally:
        volume.tear_down()
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        process.communicate(timeout=30)


def check_prober_dies_with_program(table, volumes, way, program):
    """The program killed while its prober waits on a stopped daemon: the
    prober ends too, though the daemon stays stopped."""
    name = "%s: the prober ends with its program" % way.name

    def act(process, prober, volume):
        still_asking = not has_ended(prober)
        os.kill(process.pid, signal.SIGKILL)
        process.wait(timeout=30)
        ended = wait_for(lambda: has_ended(prober), 20)
        table.check(name, still_asking and ended,
                    "asking when the program was killed: %s; ended after: %s" % (still_asking, ended))
    with_prober_asking(table, volumes, way, program, name, act)


def check_prober_killed(table, volumes, way, program):
    """The prober killed while its question waits on a stopped daemon: the
    program tells that no answer came, and never takes it for a path that
    does not exist."""
    name = "%s: a prober killed in its question" % way.name

    def act(process, prober, volume):
        os.kill(prober, signal.SIGKILL)
        code, out, err, note = finish(process, MARGIN["native"], volume)
        expected = ("Drovek: '%s': the process asking the system ended without an answer\n" % volume.path).encode()
        table.check(name, (code, out, err, note) == (1, b"", expected, None),
                    "exit %s, stdout %r, stderr %r, %s" % (code, out, err, note))
    with_prober_asking(table, volumes, way, program, name, act)


# Each mode's answer about a volume that no prober could ask: the command
# line ({path} the volume), the exit code, standard output and error, each
# with {path} and {reason} filled in.
NO_PROBER_ROWS = [
    (["{path}", "/all", "/TIMEOUT:2"], 1, "", "Drovek: '{path}': no prober could start: {reason}\n"),
    (["1", "b", "on", "{path}", "/echo", "/TIMEOUT:2"], 1, "", "Drovek: '{path}': no prober could start: {reason}\n"),
    (["{path}", "/PLUGIN", "/TIMEOUT:2"], 3, "DISK UNKNOWN - '{path}' no prober could start: {reason}\n", ""),
    # The listing's record of it, its time whatever the clock says.
    (["/LIST", "{path}", "/CSV", "/TIMEOUT:2"], 1,
     re.compile(r"time,volume,type,size,used,free,free_percent,inodes,free_inodes,state\n"
                r"\d{{4}}-\d\d-\d\dT\d\d:\d\d:\d\dZ,{path},,,,,,,,no prober could start: {reason}\n"),
     "Drovek: '{path}': no prober could start: {reason}\n"),
]


def check_no_prober(table, volumes, base, program, no_shared_clone):
    """Where no prober can be started at all, a question that could wait on
    a device or a daemon is never asked by the program itself: the volume
    whose daemon has taken statfs and never answers is refused at once, in
    every mode, with the reason, never taken for an answer, and never
    waited on past the limit. A tmpfs's mount point is still asked. Each
    way: a filter that refuses every new process, and an unprivileged user
    at its process limit (the volume mounted for other users, the program
    copied where they reach)."""
    copy = reachable_copy(program, base)
    ways = [("no process can be made", lambda args: as_nobody([copy] + args, nproc=1), ["-o", "allow_other"],
             os.strerror(errno.EAGAIN))]
    if no_shared_clone:
        ways.insert(0, ("a filter refuses every clone and fork",
                        lambda args: [no_shared_clone, "--no-process", program] + args, [], os.strerror(errno.EPERM)))
    else:
        table.skip("the way where every clone and fork is refused: no no_shared_clone was given")
    memory = os.path.join(base, "memory")
    os.mkdir(memory, 0o755)
    mount_tmpfs(memory, "size=1m,mode=755")
    try:
        for name, command, mount_options, reason in ways:
            result = run_to_end(command([memory, "/all"]), 2 + MARGIN["native"])
            table.expect("%s: a tmpfs is asked all the same" % name, result, 0, b"1048576,0,1048576,100.00", b"")
            volume = volumes.mount(["--statfs=block"] + mount_options)
            if volume is None:
                continue
            try:
                for args, code, out, err in NO_PROBER_ROWS:
                    names = {"path": volume.path, "reason": reason}
                    args = filled(args, names)
                    started = time.monotonic()
                    result = run_to_end(command(args), 2 + MARGIN["native"], volumes=[volume])
                    took = time.monotonic() - started
                    row = "%s: hung volume: %s" % (name, " ".join(args))
                    if isinstance(out, re.Pattern):
                        escaped = {key: re.escape(value) for key, value in names.items()}
                        expected = re.compile(out.pattern.format(**escaped).encode())
                    else:
                        expected = out.format(**names).encode()
                    table.expect(row, result, code, expected, err.format(**names).encode())
                    table.check(row + ": ends before its limit", took < 2, "%.2f s" % took)
                table.check("%s: the daemon was asked nothing" % name, "blocked" not in volume.log(),
                            volume.log()[-300:])
            finally:
                volume.tear_down()
    finally:
        detach(memory)


def probers_on(path):
    """The processes that hold path open: probers stuck in a question about
    it."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if path in descriptors(int(entry)).values():
                    found.append(int(entry))
            except (FileNotFoundError, PermissionError, ProcessLookupError):
                pass
    return found


def check_pile_up(table, volumes, program):
    """Checks of a volume whose daemon has taken statfs and holds it (a
    multi-threaded daemon: it reads every request) do not pile probers up:
    the first waits its limit, and its prober, which no signal ends, holds
    the volume's mark; each later check, in any mode, is answered at once
    with when the first began to wait, and asks nothing. A healthy volume
    beside it is asked as usual. Once the daemon answers, that prober ends
    with its mark, and the volume is asked again."""
    held = volumes.mount(["--statfs=hold"])
    healthy = volumes.mount([])
    if held is None or healthy is None:
        for volume in (held, healthy):
            if volume is not None:
                volume.tear_down()
        return
    path = held.path
    bound = 2 + MARGIN["native"]
    def stuck_told(named):
        return re.compile(rb"Drovek: no answer about '" + re.escape(named.encode()) +
                          rb"' \(an earlier check has waited since \d\d:\d\d:\d\d\)\n")
    try:
        first = run_to_end([program, path, "/all", "/TIMEOUT:2"], bound, volumes=[held])
        table.expect("pile-up: the first check waits its limit", first, 1, b"", no_answer("native", path, 2))
        # The same volume named otherwise: below its mount point, and as
        # drive C's path with a separator at the end.
        below, drive = path + "/sub", "c:" + path.replace("/", "\\") + "\\"
        rows = [([path, "/all", "/TIMEOUT:2"], 1, b"", stuck_told(path))] * 7 + [
            ([below, "/all", "/TIMEOUT:2"], 1, b"", stuck_told(below)),
            ([drive, "/all", "/TIMEOUT:2"], 1, b"", stuck_told(drive)),
            (["1", "b", "on", path, "/echo", "/TIMEOUT:2"], 1, b"", stuck_told(path)),
            ([path, "/PLUGIN", "/TIMEOUT:2"], 3,
             re.compile(rb"DISK UNKNOWN - '" + re.escape(path.encode()) +
                        rb"' no answer \(an earlier check has waited since \d\d:\d\d:\d\d\)\n"), b""),
            ([path, healthy.path, "/PLUGIN", "/TIMEOUT:2"], 3,
             re.compile(rb"DISK UNKNOWN - '" + re.escape(path.encode()) +
                        rb"' no answer \(an earlier check has waited since [^)]*\); 1 other volume OK \|.*\n"
                        rb"UNKNOWN: '[^\n]*\nOK: [^\n]*" + re.escape(healthy.path.encode()) + rb"[^\n]*\n"), b""),
        ]
        for number, (args, code, out, err) in enumerate(rows, 2):
            started = time.monotonic()
            result = run_to_end([program] + args, bound, volumes=[held, healthy])
            took = time.monotonic() - started
            row = "pile-up: check %d: %s" % (number, " ".join(args))
            table.expect(row, result, code, out, err)
            table.check(row + ": ends before its limit", took < 2, "%.2f s" % took)
        probers = probers_on(path)
        table.check("pile-up: one prober holds the volume after %d checks" % (len(rows) + 1), len(probers) == 1,
                    "%d: %r" % (len(probers), probers))
        table.check("pile-up: the daemon was asked once", held.log().count("statfs /: blocked") == 1,
                    held.log()[-300:])
        os.kill(held.daemon.pid, signal.SIGUSR1)
        table.check("pile-up: the prober ends once the daemon answers", wait_for(lambda: not probers_on(path), 20),
                    "%r" % probers_on(path))
        again = run_to_end([program, path, "/all", "/TIMEOUT:2"], bound, volumes=[held])
        table.expect("pile-up: the volume that answers again is asked", again, 0, FS_RECORD, b"")
    finally:
        held.tear_down()
        healthy.tear_down()


def check_answers_under_valgrind(table, way, program, base):
    for args, all_figures in ((["/", "/all"], True), (["1", "b", "on", "c:", "/echo"], False)):
        result = run_to_end(way.prefix + [program] + args, 120)
        table.expect("%s: %s" % (way.name, " ".join(args)), result, 0, root_answer(all_figures), b"")
    # A killed process takes a tool's counts along: the prober is told to
    # end, and one that has asked about every volume ends by itself, so
    # that callgrind writes the counts of both processes. (Under valgrind a
    # prober slow to start on its volumes may be taken for one that hangs,
    # and a second one take the rest: then there are three.) The volumes
    # that other tests mount, some of them hung, are left out.
    every_volume = ["/VOLUMES", "/EXCLUDE:fuse.drovekfs", "/PLUGIN"]
    for args, codes, one_prober in ((["/", "/all"], (0,), True), (every_volume, (0, 3), False)):
        counts = os.path.join(base, "counts")
        os.mkdir(counts)
        result = run_to_end(["valgrind", "-q", "--vgdb=no", "--log-file=%s/log.%%p" % counts, "--tool=callgrind",
                             "--callgrind-out-file=%s/callgrind.%%p" % counts, program] + args, 120)
        written = sorted(name for name in os.listdir(counts) if name.startswith("callgrind."))
        table.check("%s: callgrind counts the caller and its prober: %s" % (way.name, " ".join(args)),
                    result.code in codes and (len(written) == 2 if one_prober else len(written) >= 2),
                    "exit %s, %s" % (result.code, written))
        shutil.rmtree(counts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--fs", help="the drovekfs program; without it the volume rows are skipped")
    parser.add_argument("--no-shared-clone", help="the no_shared_clone wrapper; without it that way is skipped")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is a sanitizer build: it always forks its prober, and valgrind cannot run it")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    table = Rows()
    if options.sanitized:
        ways = [Way("sanitizer build", [], False, True)]
    else:
        ways = [Way("shared memory", [], True, True)]
    if options.no_shared_clone:
        # LeakSanitizer stops the program at its end with a clone that
        # shares memory, which the filter refuses: no leak check there.
        env = dict(WINE_ENV, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        ways.append(Way("clone refused", [os.path.abspath(options.no_shared_clone)], False, True,
                        env if options.sanitized else None))
        # Without close_range the prober cannot make itself an empty table
        # in one call: it is forked and closes its copy descriptor by
        # descriptor.
        ways.append(Way("close_range refused", [os.path.abspath(options.no_shared_clone), "--no-close-range"],
                        not options.sanitized, True, env if options.sanitized else None))
    else:
        table.skip("the ways where a shared clone or close_range is refused: no no_shared_clone was given")
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-prober-"))
    if options.sanitized:
        print("note: no valgrind way for a sanitizer build")
    elif shutil.which("valgrind"):
        ways.append(Way("valgrind", ["valgrind", "-q", "--vgdb=no", "--log-file=%s/valgrind.%%p.log" % base], False,
                        False))
    else:
        table.skip("the valgrind way: valgrind is not installed (Debian package valgrind)")
    if kcmp(os.getpid(), os.getpid(), KCMP_VM) != 0:
        print("note: kcmp is not available: whether the prober shares memory is not checked")

    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    fs = os.path.abspath(options.fs) if options.fs else None
    try:
        volumes = Volumes(fs, base, table)
        for way in ways:
            if way.name == "valgrind":
                check_answers_under_valgrind(table, way, program, base)
            check_prober_in_question(table, volumes, way, program)
            check_prober_dies_with_program(table, volumes, way, program)
            check_prober_killed(table, volumes, way, program)
            if way.prefix:
                check_hung(table, volumes, way, program)
        if not options.sanitized:
            check_no_prober(table, volumes, base, program,
                            os.path.abspath(options.no_shared_clone) if options.no_shared_clone else None)
        check_pile_up(table, volumes, program)
        logs = [name for name in os.listdir(base) if name.startswith("valgrind.")]
        for log in logs:
            with open(os.path.join(base, log), errors="replace") as f:
                text = f.read()
            table.check("valgrind ran every process to its end (%s)" % log, "Unsupported clone" not in text, text[-600:])
    finally:
        remove_base(table, base)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
