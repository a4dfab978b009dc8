"""What the end-to-end scripts share: running the program, a table of
rows and its verdict, the tmpfs of the worked examples, drovekfs volumes
for the failure rows, and the command line every script takes."""
import argparse
import ctypes
import decimal
import os
import re
import shutil
import signal
import subprocess
import sys
import time

TIMEOUT = 60

# The exit code of a run that left rows out.
SKIP = 77

# In CI every row must run: a skip is a failure there.
IN_CI = bool(os.environ.get("DROVEK_CI"))

# The volume every figure below is computed from: a 64 MiB tmpfs holding
# one file of 1 MiB, and a 16 MiB tmpfs mounted inside it as 'inner'.
SIZE = 64 << 20
USED = 1 << 20
FREE = SIZE - USED
INNER = 16 << 20


# ---- Running the program ------------------------------------------------------

def run_once(runner, program, args, cwd=None, timeout=TIMEOUT, env=None):
    """Runs the program once: (exit code or None on time-out, stdout, stderr),
    in env (by default this environment with Wine's debug output off)."""
    command = ([program] if runner == "native" else ["wine", program]) + args
    env = env or dict(os.environ, WINEDEBUG="-all")
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=env, cwd=cwd,
                              start_new_session=True)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def run_captured(runner, program, args, cwd=None, timeout=TIMEOUT, rerun=True, env=None):
    """Runs the program: (exit code or None on time-out, stdout, stderr),
    in env as run_once takes it.

    Wine has been seen, rarely and never again on a rerun, to end a run
    with 1 and nothing on either stream before the program ran. A run that
    ends so under Wine is run once more, and said so: a program that truly
    answers that way answers so again, and the second run is the verdict.
    A row that expects exactly that result says rerun=False: for it a
    second run could only hide a first one that answered otherwise."""
    result = run_once(runner, program, args, cwd, timeout, env)
    if rerun and silent_start(runner, Result(*result)):
        note_rerun(args)
        result = run_once(runner, program, args, cwd, timeout, env)
    return result


def silent_failure(expected, code):
    """Whether a row expects what Wine's rare failed start looks like: exit
    1 with nothing on standard output."""
    return code == 1 and expected in (b"", None)


def on_system(runner, data):
    """Bytes as the program on runner writes them, from the bytes that
    Drovek.exe writes: natively every line ends in LF alone, where
    Drovek.exe ends it CR LF (or CR CR LF, "\\r\\n" through its text
    stream)."""
    if runner != "native" or data is None:
        return data
    return data.replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n")


def line_end(runner):
    return b"\n" if runner == "native" else b"\r\n"


def help_command(runner):
    """How the diagnostics name the help on runner's system."""
    return "drovek --help" if runner == "native" else "Drovek /?"


def usage_text():
    """What drovek --help writes: the usage as the source folder has it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "console", "usage.txt"),
              "rb") as f:
        return f.read()


IGNORED_SWITCH = re.compile(rb"Drovek: (unknown switch '[^\r\n]*' ignored|cannot read '[^\r\n]*'; ignored)\r?\n")


def one_reason(runner, errors):
    """Whether standard error holds exactly one line, 'Drovek: ' first and
    the system's line end last, as every run without an answer leaves,
    after a line for each switch that was ignored."""
    end = line_end(runner)
    while True:
        ignored = IGNORED_SWITCH.match(errors)
        if ignored is None or not ignored.group(0).endswith(end):
            break
        errors = errors[ignored.end():]
    return errors.startswith(b"Drovek: ") and errors.endswith(end) and errors.count(b"\n") == 1


def shown(data, limit=300):
    """Bytes as a failure shows them: long ones cut, with their length."""
    if data is None or len(data) <= limit:
        return data
    return data[:limit] + b"...(%d bytes)" % len(data)


class Table:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL %s %s" % (name, detail))

    def skip(self, what):
        """Leaves out rows that cannot run here, saying why; in CI that is
        a failure."""
        if IN_CI:
            self.check("(skipped in CI) " + what, False, "\n  every row must run in CI (DROVEK_CI is set)")
        else:
            print("SKIP " + what)
            self.skipped += 1

    def verdict(self):
        """The run's exit code, after its summary: 1 when a row failed, 77
        when rows were left out, else 0."""
        print("%d passed, %d failed, %d skipped" % (self.passed, self.failed, self.skipped))
        if self.failed:
            return 1
        return SKIP if self.skipped else 0

    def row(self, runner, program, args, expected, code, cwd=None, timeout=TIMEOUT, err=None):
        """One run: expected is what Drovek.exe writes (natively with LF
        line ends). A run that ends with 1 or 2 says why in one line on
        standard error; err, when given, is that line exactly."""
        expected = on_system(runner, expected)
        got_code, got, errors = run_captured(runner, program, args, cwd, timeout,
                                             rerun=not silent_failure(expected, code))
        name = " ".join(args)
        if len(name) > 120:
            name = name[:60] + "...(%d characters)" % len(name)
        ok = got_code == code and got == expected
        if isinstance(err, re.Pattern):
            ok = ok and err.fullmatch(errors) is not None
        elif err is not None:
            ok = ok and errors == err
        elif code in (1, 2):
            ok = ok and one_reason(runner, errors)
        detail = ""
        if not ok:
            # The row's trace, run once more, shows the arguments as the
            # program received them; it does not change the verdict.
            trace_code, trace, _ = run_captured(runner, program, args + ["/debug"], cwd, timeout)
            detail = ("\n  expected %r exit %s\n  got      %r exit %s\n  stderr   %r"
                      "\n  trace    %r exit %s"
                      % (shown(expected), code, shown(got), got_code, errors[-600:], trace[:600], trace_code))
        self.check(name, ok, detail)


# ---- A volume that an earlier check still waits on --------------------------------------------

EARLIER_CHECK = re.compile(rb"no answer \(an earlier check has waited since (\d\d):(\d\d):(\d\d)\)")


def earlier_check(output, started, ended):
    """The reason a check gives for a volume that an earlier check, run
    between started and ended (time.time()), still waits on, as found in
    output (bytes): natively the prober of that check keeps a mark on the
    volume, and later checks answer at once. None when output holds no
    such reason, or one whose time (local, HH:MM:SS) is not of that check."""
    found = EARLIER_CHECK.search(output)
    if found is None:
        return None
    at = tuple(int(part) for part in found.groups())
    moments = range(int(started) - 1, int(ended) + 2)
    if not any(time.localtime(t)[3:6] == at for t in moments):
        return None
    return found.group(0).decode()


# ---- The worked examples' tmpfs, Wine and the command line -----------------------

def mount_volumes(base, inodes=None):
    """Mounts the worked examples' tmpfs under base and the inner one in
    it: (mount, inner), or (None, None) where mounting is refused. With
    inodes, the outer tmpfs has that many, so that its free inodes are
    known: all but the four its contents take (the root, 'data', its file
    and 'inner')."""
    mount = os.path.join(base, "mnt")
    os.mkdir(mount)
    options = "size=64m" + (",nr_inodes=%d" % inodes if inodes else "")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None, None
    os.mkdir(os.path.join(mount, "data"))
    with open(os.path.join(mount, "data", "file.bin"), "wb") as f:
        f.write(b"\0" * USED)
    inner = os.path.join(mount, "inner")
    os.mkdir(inner)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", inner], check=True)
    return mount, inner


def unmount(mount, inner):
    for path in (inner, mount):
        if path:
            subprocess.run(["umount", path], stderr=subprocess.DEVNULL)


def windows_path(path):
    if path == "/":
        return "\\"
    return "Z:" + path.replace("/", "\\")


def example_batch(help_text):
    """The example batch file as the help lists it (and as the zip ships
    it): the lines between the two rules under ' Example Batch File Use',
    each ended by CR LF. None when the help has no such part."""
    # The listing ends its lines with CR CR LF.
    lines = [line[:-1] if line.endswith(b"\r") else line for line in help_text.split(b"\r\n")]
    title = b" Example Batch File Use"
    if title not in lines:
        return None
    rule = lines.index(title) + 1
    if rule >= len(lines) or not re.fullmatch(rb" -+", lines[rule]) or lines[rule] not in lines[rule + 1:]:
        return None
    end = lines.index(lines[rule], rule + 1)
    return b"".join(line + b"\r\n" for line in lines[rule + 1:end])


def boot_wine():
    """Starts one wine server that outlives each row's process, and boots
    Wine with its output sent nowhere. A server that quits whenever its last
    client ends races the next row's process, and a fresh server's
    background services hold that row's output pipe open."""
    for command in (["wineserver", "-p30"], ["wine", "cmd", "/c", "exit"]):
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"))


def wine_env(prefix):
    """The environment of Wine in prefix, without its debug output."""
    return dict(os.environ, WINEDEBUG="-all", WINEPREFIX=prefix)


def wine_quietly(command, prefix):
    """Runs a Wine command in prefix with no output, bounded: Wine's first
    start in a fresh prefix makes the prefix, and two minutes are wide."""
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=wine_env(prefix), timeout=120)


def start_drive_prefix(prefix, folders, persist="-p"):
    """Makes a Wine prefix with each drive letter of folders linked to its
    folder, and starts a server that stays up (wineserver's persist
    option) until stop_drive_prefix: False when Wine made no prefix. The
    mount manager reads the links as it starts, so the server that made
    the prefix goes first, and the one that stays is booted with its
    output sent nowhere: a fresh one for each run would start background
    services that inherit the run's output and hold it open."""
    wine_quietly(["wine", "cmd", "/c", "exit"], prefix)
    devices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(devices):
        return False
    for letter, folder in folders.items():
        os.symlink(folder, os.path.join(devices, letter + ":"))
    wine_quietly(["wineserver", "-k"], prefix)
    wine_quietly(["wineserver", "-w"], prefix)
    wine_quietly(["wineserver", persist], prefix)
    wine_quietly(["wine", "cmd", "/c", "exit"], prefix)
    return True


def stop_drive_prefix(prefix):
    wine_quietly(["wineserver", "-k"], prefix)
    wine_quietly(["wineserver", "-w"], prefix)


def link_drive_m(mount):
    """Makes the tmpfs Wine's drive M:; returns the link to remove."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    link = os.path.join(prefix, "dosdevices", "m:")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(mount, link)
    return link


def runner_arguments():
    """The command line every table runner takes: --native or --wine, and
    the program."""
    parser = argparse.ArgumentParser()
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--native", action="store_const", dest="runner", const="native")
    mode.add_argument("--wine", action="store_const", dest="runner", const="wine")
    parser.add_argument("program")
    return parser


# ---- drovekfs volumes -----------------------------------------------------------

# The figures every drovekfs volume reports: 25600 blocks of 4096 bytes,
# 7680 of them free, of which 6400 are available to the caller.
FS_FREE = 6400 * 4096
FS_RECORD = b"26214400,78643200,104857600,25.00"
# Its inodes, as its statfs reports them: f_ffree 998 of f_files 1000.
FS_INODES = (998, 1000)


DEFAULT_LIMIT = 20

# What a row may take beyond the program's own limit before the test gives
# up on it: wide, since only that the run ends is checked.
MARGIN = {"native": 30, "wine": 60}

WINE_ENV = dict(os.environ, WINEDEBUG="-all")


class Result:
    def __init__(self, code, out, err, note=None):
        self.code = code  # None when the run had to be stopped before it exited
        self.out = out
        self.err = err
        self.note = note  # why the run was stopped, when it was


def command_of(runner, program, args):
    return ([program] if runner == "native" else ["wine", program]) + args


def run_to_end(command, bound, volumes=(), stdout=subprocess.PIPE, cwd=None, preexec=None, stderr=subprocess.PIPE,
               started=None, env=None):
    """Runs command without a terminal and reads its standard output (when
    it is a pipe) and error to their end. A run that is not over within
    bound seconds is stopped: the volumes are torn down first, since a
    process in an uninterruptible wait on one of them ends only then.
    started(process), when given, is called once the process runs. env is
    the environment, by default this one with Wine's debug output off."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                               cwd=cwd, env=env or WINE_ENV, start_new_session=True, preexec_fn=preexec)
    if started is not None:
        started(process)
    try:
        out, err = process.communicate(timeout=bound)
        return Result(process.returncode, out, err)
    except subprocess.TimeoutExpired:
        code = process.poll()
        if code is None:
            note = "still running after %d s" % bound
        else:
            note = "exited %d, but its output was still open after %d s" % (code, bound)
        for volume in volumes:
            volume.tear_down()
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            out, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = b"", b""
        return Result(code, out, err, note)


def time_limit_of(args):
    """The time limit a command line sets: the last /TIMEOUT:n, else the
    default."""
    limit = DEFAULT_LIMIT
    for arg in args:
        found = re.fullmatch(r"[/-]timeout:(\d+)", arg, re.IGNORECASE)
        if found:
            limit = int(found.group(1))
    return limit


class Rows(Table):
    def expect(self, name, result, code, out=None, err=None):
        """Checks one run's exit code, and its standard output and error
        where given: bytes to be equal to, a pattern to match whole, or a
        function that returns what is wrong (None when nothing is)."""
        problems = []
        if result.note:
            problems.append(result.note)
        if result.code != code:
            problems.append("exit %s, expected %s" % (result.code, code))
        for what, expected, got in (("stdout", out, result.out), ("stderr", err, result.err)):
            wrong = mismatch(expected, got)
            if wrong:
                problems.append("%s %s" % (what, wrong))
        detail = ""
        if problems:
            detail = "\n  " + "\n  ".join(problems) + "\n  stdout   %r\n  stderr   %r" % (
                shown(result.out), shown(result.err))
        self.check(name, not problems, detail)


def mismatch(expected, got):
    if expected is None:
        return None
    if got is None:
        return "was not captured"
    if isinstance(expected, bytes):
        return None if got == expected else "expected %r" % shown(expected)
    if isinstance(expected, re.Pattern):
        return None if expected.fullmatch(got) else "expected to match %r" % expected.pattern
    return expected(got)


def mount_points():
    with open("/proc/self/mountinfo") as table:
        return [line.split()[4] for line in table]


def is_mounted(path):
    return path in mount_points()


def mounts_under(base):
    return [path for path in mount_points() if path.startswith(base + "/")]


def remove_base(table, base):
    """Removes a run's folder once every mount below it is gone; a mount
    left behind fails the run, and its folder stays."""
    left = mounts_under(base)
    if left:
        table.check("every mount torn down", False, " ".join(left))
    else:
        shutil.rmtree(base, ignore_errors=True)


def die_with_parent():
    """The daemon is killed should this script die first, so that no volume
    is left hanging; auto_unmount then removes the mount."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Volume:
    """One drovekfs mount under base, for one row."""

    def __init__(self, fs, base, name, options, auto_unmount=True):
        self.path = os.path.join(base, name)
        self.log_path = self.path + ".log"
        self.fs = fs
        self.options = options
        self.auto_unmount = auto_unmount
        self.daemon = None

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def mount(self):
        """Starts the daemon and waits until it serves; False when it ends
        or does not serve within a wide bound."""
        os.mkdir(self.path)
        with open(self.log_path, "wb") as log:
            self.daemon = subprocess.Popen(
                [self.fs, self.path, "-f"] + (["-o", "auto_unmount"] if self.auto_unmount else []) + self.options,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
                preexec_fn=die_with_parent)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.daemon.poll() is None:
            if "drovekfs: ready" in self.log() and is_mounted(self.path):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        """Stops the daemon with SIGSTOP, and waits until every thread of it
        has stopped, so that no request can be read any more."""
        os.kill(self.daemon.pid, signal.SIGSTOP)
        tasks = "/proc/%d/task" % self.daemon.pid
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            states = []
            for task in os.listdir(tasks):
                try:
                    with open(os.path.join(tasks, task, "stat")) as f:
                        states.append(f.read().rsplit(")", 1)[1].split()[0])
                except FileNotFoundError:
                    pass
            if states and all(state in "tT" for state in states):
                return True
            time.sleep(0.05)
        return False

    def kill_daemon(self):
        """Kills the daemon and leaves its mount behind, as a network
        volume whose daemon died (sshfs on a dropped link): every question
        about it is then refused with ENOTCONN."""
        self.daemon.kill()
        self.daemon.wait()
        return is_mounted(self.path)

    def tear_down(self):
        """Kills the daemon (stopped or not), which frees every waiter, then
        unmounts. Safe to call more than once."""
        if self.daemon is not None:
            if self.daemon.poll() is None:
                self.daemon.kill()
            self.daemon.wait()
        deadline = time.monotonic() + 30
        while is_mounted(self.path) and time.monotonic() < deadline:
            # auto_unmount may have unmounted it meanwhile: then these fail.
            subprocess.run(["umount", "-l", self.path], stderr=subprocess.DEVNULL)
            if is_mounted(self.path):
                subprocess.run(["fusermount3", "-u", "-z", self.path], stderr=subprocess.DEVNULL)
                time.sleep(0.1)
        if not is_mounted(self.path) and os.path.isdir(self.path):
            os.rmdir(self.path)


class Volumes:
    """Mounts drovekfs volumes for rows. The first mount that fails, before
    any has succeeded, skips every volume row with a message; one that fails
    later fails its row."""

    def __init__(self, fs, base, table):
        self.fs = fs
        self.base = base
        self.table = table
        self.count = 0
        self.skipped = fs is None
        if fs is None:
            table.skip("volume rows: no drovekfs was given (it is built where libfuse3 and pkg-config are found)")

    def mount(self, options, stopped=False, dead=False):
        """A mounted volume, or None when volume rows are skipped or this
        mount failed (then the row has failed). A stopped volume's daemon
        reads nothing; a dead one's mount outlives its daemon."""
        if self.skipped:
            return None
        self.count += 1
        volume = Volume(self.fs, self.base, "v%d" % self.count, options, auto_unmount=not dead)
        try:
            served = volume.mount()
            if served and (not stopped or volume.stop()) and (not dead or volume.kill_daemon()):
                return volume
        except BaseException:
            volume.tear_down()
            raise
        volume.tear_down()
        why = "drovekfs %s: %s" % (" ".join(options), volume.log().strip()[-600:] or "no message")
        if self.count == 1:
            self.table.skip("volume rows: nothing could be mounted (root and /dev/fuse are needed); " + why)
            self.skipped = True
        else:
            self.table.check("mount " + " ".join(options), False, why)
        return None


# ---- Volume rows -----------------------------------------------------------------------

def paths_of(runner, mount):
    """How a row names the volume: {path} as the argument syntax takes it,
    {query} for the query syntax by path (under Wine a '\\\\?\\' path, as a
    drive letter would name all of drive Z:), {sep} the separator."""
    if runner == "native":
        return {"path": mount, "query": mount, "sep": "/"}
    path = windows_path(mount)
    return {"path": path, "query": "\\\\?\\" + path + "\\", "sep": "\\"}


def line(runner, text):
    """A line on standard error: the program's text and the system's line
    end."""
    return text.encode() + (b"\n" if runner == "native" else b"\r\n")


def no_answer(runner, subject, seconds):
    return line(runner, "Drovek: no answer about '%s' within %d s" % (subject, seconds))


def refusal(runner, subject, code):
    """The diagnostic of a refused question: natively strerror's text
    exactly, under Wine any one line that names the subject."""
    if runner == "native":
        return line(runner, "Drovek: '%s': %s" % (subject, os.strerror(code)))
    return re.compile(re.escape(("Drovek: '%s': " % subject).encode()) + rb"[^\r\n]+\r\n")


# Questions that the daemon has read and never answers: the process that
# asks sits in an uninterruptible wait. The rows name the question that
# must have reached the daemon, so that none passes without meeting it.
# Natively only: under Wine such a wait holds the process for good.
HUNG_ROWS = [
    (["--statfs=block"], ["{path}", "/all", "/TIMEOUT:2"], "{path}", "statfs /"),
    (["--statfs=block"], ["1", "b", "on", "{query}", "/echo", "/TIMEOUT:2"], "{query}", "statfs /"),
    (["--statfs=block"], ["{path}", "-timeout:2", "/PF"], "{path}", "statfs /"),
    # Lookups ask getattr: here the existence test itself never returns.
    (["--statfs=block", "--getattr=block"], ["{path}{sep}sub", "/all", "/TimeOut:2"], "{path}{sep}sub",
     "getattr /sub"),
]


def filled(texts, names):
    return [text.format(**names) for text in texts]


def silent_start(runner, result):
    """Whether a run ended as Wine has been seen, rarely and never again on
    a rerun, to end one before the program ran: exit 1 and nothing on
    either stream (see run_captured)."""
    return runner == "wine" and result.code == 1 and not result.out and not result.err and not result.note


def note_rerun(args):
    """Says that the run of args is run once more after a silent start."""
    print("note: Wine ended '%s' with 1 and no output; ran once more" % " ".join(args)[:120])


def volume_row(volumes, runner, program, options, args, check, stopped=False, cwd_on_volume=False, dead=False,
               stderr=subprocess.PIPE):
    """Mounts a volume for one row, runs the row's command line on it
    (args filled in with its names) and checks the result at once with
    check(volume, names, args, result). A run that ends as Wine's failed
    start does is run once more, and the second run is the verdict."""
    volume = volumes.mount(options, stopped, dead)
    if volume is None:
        return
    try:
        names = paths_of(runner, volume.path)
        args = filled(args, names)
        bound = time_limit_of(args) + MARGIN[runner]
        for _ in range(2):
            result = run_to_end(command_of(runner, program, args), bound, volumes=[volume],
                                cwd=volume.path if cwd_on_volume else None, stderr=stderr)
            if not silent_start(runner, result):
                break
            note_rerun(args)
        check(volume, names, args, result)
    finally:
        volume.tear_down()


def root_figures():
    figures = os.statvfs("/")
    return figures.f_bavail * figures.f_frsize, figures.f_blocks * figures.f_frsize


# How far the free bytes of '/' may move beyond those seen around a run:
# other programs write there too. The size is compared exactly.
ROOT_SLACK = 16 << 20


def root_answer(all_figures):
    """A check of an answer about '/': its free bytes near those seen
    before the run and after it, and with /ALL the record of those free
    bytes and the exact size."""
    before, size = root_figures()

    def check(out):
        after, _ = root_figures()
        fields = out.split(b",")
        if len(fields) != (4 if all_figures else 1) or not all(re.fullmatch(rb"\d+", f) for f in fields[:3]):
            return "is no answer about '/'"
        free = int(fields[0])
        if not min(before, after) - ROOT_SLACK <= free <= max(before, after) + ROOT_SLACK:
            return "free %d, far from %d and %d" % (free, before, after)
        if all_figures and out != b"%d,%d,%d,%.2f" % (free, size - free, size, free / size * 100.0):
            return "is not the record of %d free of %d" % (free, size)
        return None
    return check


# ---- An unprivileged user -----------------------------------------------------------------

NOBODY = 65534


def as_nobody(command, nproc=None):
    """command run as an unprivileged user, with no group of root's; with
    nproc, limited to that many processes of the user. (A sanitizer build's
    leak check needs a process of its own at exit: not under such a limit.)"""
    limit = []
    if nproc is not None:
        leaks = ["env", "ASAN_OPTIONS=%s:detect_leaks=0" % os.environ.get("ASAN_OPTIONS", "")]
        limit = leaks + ["prlimit", "--nproc=%d" % nproc, "--"]
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + limit + command


def reachable_copy(program, base):
    """A copy of the program that an unprivileged user can run."""
    folder = os.path.join(base, "public")
    os.makedirs(folder, exist_ok=True)
    os.chmod(base, 0o755)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "drovek")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return copy


# ---- A mount namespace of the script's own ---------------------------------------------------

PRIVATE_MOUNTS = "DROVEK_PRIVATE_MOUNTS"


def in_private_mounts():
    """Runs this script again, as this process, in a mount namespace of its
    own (unshare -m, every mount private): what it mounts there is seen by
    no other process of the machine, so no df elsewhere meets a volume of
    it that hangs, and all of it goes when the script's last process ends.
    Returns True once there; False where no such namespace can be made."""
    if os.environ.get(PRIVATE_MOUNTS) == "1":
        return True
    command = ["unshare", "-m", "--propagation", "private"]
    if shutil.which("unshare") is None or subprocess.run(
            command + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return False
    os.environ[PRIVATE_MOUNTS] = "1"
    sys.stdout.flush()
    os.execvp("unshare", command + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:])


_libc = ctypes.CDLL(None, use_errno=True)
MNT_DETACH = 2


def mount_tmpfs(path, options):
    """Mounts a tmpfs on path through the system call itself: a mount
    command per volume would cost a process each, and some tests mount
    thousands. Raises OSError when refused."""
    if _libc.mount(b"tmpfs", path.encode(), b"tmpfs", 0, options.encode()) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), path)


def detach(path):
    """Unmounts path, lazily (it goes once nothing uses it)."""
    if _libc.umount2(path.encode(), MNT_DETACH) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), path)


# ---- Performance data as the Monitoring Plugins library reads it --------------------------------

PERFDATA_PARSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "perfdata.pl")


def perfdata_library():
    """Whether the library's parser can run here (Debian's
    libmonitoring-plugin-perl)."""
    return subprocess.run(["perl", "-MMonitoring::Plugin::Performance", "-e", "1"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def perfdata_items(text):
    """The items of the performance data of one plugin line (bytes or str,
    the text after its first '|') as the library reads them: lists of
    label, value, unit, warning, critical, min, max and the library's
    state, all texts; None when the library reads none."""
    if isinstance(text, str):
        text = text.encode()
    done = subprocess.run(["perl", PERFDATA_PARSER], input=text.split(b"\n")[0] + b"\n", stdout=subprocess.PIPE,
                          check=True)
    items = [item.split("\t") for item in done.stdout.decode(errors="replace").splitlines()]
    return None if items == [["unparsed"]] else items


# ---- How plugin mode writes a volume's figures -----------------------------------------------

AMOUNT_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"]


def fixed(x, decimals):
    """A double as the program renders it: from its exact decimal
    expansion, taken to 17 significant digits and then to decimals places,
    each time rounded half up (where printf would round an exact half to
    even)."""
    exact = decimal.Decimal(x)
    if exact != 0:
        exact = exact.quantize(decimal.Decimal(1).scaleb(exact.adjusted() - 16), decimal.ROUND_HALF_UP,
                               decimal.Context(prec=400))
    return str(exact.quantize(decimal.Decimal(1).scaleb(-decimals), decimal.ROUND_HALF_UP,
                              decimal.Context(prec=400)))


def amount(count):
    """Bytes for a person: the largest binary unit that they fill once,
    three decimals."""
    unit = 0
    while unit < 5 and count >= 1 << (10 * (unit + 1)):
        unit += 1
    if unit == 0:
        return "%d B" % count
    return "%s %s" % (fixed(float(count) / float(1 << (10 * unit)), 3), AMOUNT_UNITS[unit])


def percent(part, whole):
    """part of whole in percent, two decimals: the share as a double."""
    return fixed(float(part) / float(whole) * 100.0, 2)


def measured(label, free, size, free_inodes, inodes):
    """The description of a measured volume that counts inodes."""
    return "%s free on %s (%s %%, inodes %s %%)" % (amount(free), label, percent(free, size),
                                                    percent(free_inodes, inodes))
