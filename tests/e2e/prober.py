#!/usr/bin/env python3
"""Each way the native program makes its prober, against volumes that hang.

    prober.py path/to/drovek [--fs path/to/drovekfs] [--no-shared-clone path/to/no_shared_clone]

The prober shares the program's memory (a clone with CLONE_VM). Where such
a clone is refused, it is forked: no_shared_clone (tests/wrappers) runs the
program under a seccomp filter that refuses it, as a sandbox may. It is
forked too where close_range is refused (no_shared_clone --no-close-range),
and closes its copy of the descriptors one by one. Under valgrind, which
ends a program that makes such a clone, it is forked too.

Each way meets the volumes of common.py's HUNG_ROWS: a statfs or getattr
that the daemon has read and never answers, which not even SIGKILL ends.
The run must end within the row's limit and a wide margin, with the
no-answer line. While a question hangs, the prober is looked at: a process
of its own (not a thread of the program) and the program's child, holding
none of the program's descriptors (nothing at all), and sharing the program's memory exactly in
the way that says so. A prober whose program is killed while its
question waits on a stopped daemon ends too; a prober killed there leaves
its program to say that no answer came. Where no prober can be started at
all, SIGALRM ends a run whose question hangs. Speed is never checked.

Mounting needs root and /dev/fuse; where nothing can be mounted, or a way
cannot be had (no wrapper, no valgrind), that is said, and the run ends
with code 77 (skipped) unless a row failed.
"""
import argparse
import ctypes
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from common import (HUNG_ROWS, MARGIN, WINE_ENV, Rows, Volumes, as_nobody, filled, no_answer, paths_of,
                    reachable_copy, remove_base, root_answer, run_to_end, time_limit_of)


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
        # What the prober's descriptors name, in order, by the start of the
        # name: nothing; None where the runner holds descriptors of its own
        # (valgrind).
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


def prober_problems(way, caller):
    """What is wrong with the prober of caller, which is in a question."""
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
    if way.held is not None and [name[:len("socket:")] for name in held.values()] != way.held:
        problems.append("the prober holds %r, not %r" % (held, way.held))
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
            problems = prober_problems(way, process.pid)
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


def check_no_prober(table, volumes, base, program, no_shared_clone):
    """Where no prober can be started at all, a question to a volume that
    never answers still ends at the time limit: SIGALRM at its default
    action ends the run, which never exits as if it had an answer. The
    daemon is stopped: a request it has read is waited out even by a fatal
    signal, which is why the prober exists. Each way: a filter that refuses
    every new process, and a user at its process limit (the volume is
    mounted for other users, and the program copied where they reach)."""
    copy = reachable_copy(program, base)
    ways = [("no process can be made", lambda args: as_nobody([copy] + args, nproc=1), ["-o", "allow_other"])]
    if no_shared_clone:
        ways.insert(0, ("a filter refuses every clone and fork",
                        lambda args: [no_shared_clone, "--no-process", program] + args, []))
    else:
        table.skip("the way where every clone and fork is refused: no no_shared_clone was given")
    for name, command, mount_options in ways:
        volume = volumes.mount(mount_options, stopped=True)
        if volume is None:
            continue
        try:
            args = [volume.path, "/all", "/TIMEOUT:2"]
            result = run_to_end(command(args), 2 + MARGIN["native"], volumes=[volume])
            table.expect("%s: stopped daemon: %s" % (name, " ".join(args)), result, -signal.SIGALRM, b"", b"")
        finally:
            volume.tear_down()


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
        ways = [Way("sanitizer build", [], False, [])]
    else:
        ways = [Way("shared memory", [], True, [])]
    if options.no_shared_clone:
        # LeakSanitizer stops the program at its end with a clone that
        # shares memory, which the filter refuses: no leak check there.
        env = dict(WINE_ENV, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        ways.append(Way("clone refused", [os.path.abspath(options.no_shared_clone)], False, [],
                        env if options.sanitized else None))
        # Without close_range the prober cannot make itself an empty table
        # in one call: it is forked and closes its copy descriptor by
        # descriptor.
        ways.append(Way("close_range refused", [os.path.abspath(options.no_shared_clone), "--no-close-range"], False,
                        [], env if options.sanitized else None))
    else:
        table.skip("the ways where a shared clone or close_range is refused: no no_shared_clone was given")
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-prober-"))
    if options.sanitized:
        print("note: no valgrind way for a sanitizer build")
    elif shutil.which("valgrind"):
        ways.append(Way("valgrind", ["valgrind", "-q", "--vgdb=no", "--log-file=%s/valgrind.%%p.log" % base], False,
                        None))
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
