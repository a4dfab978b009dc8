#!/usr/bin/env python3
"""End-to-end rows about the paths a volume is asked for by.

    paths.py --native path/to/drovek
    paths.py --wine path/to/Drovek.exe

Every row runs the real program on real tmpfs volumes and compares its
bytes exactly with what os.statvfs says of the volume the path lies on:
long paths (plain and in the '\\\\?\\' form), names in Cyrillic, CJK and
emoji and with spaces, a file, a link to a file on another volume, relative
and rooted paths written with backslashes, and a path longer than the
system takes. Each long path and each name ends on a volume of its own
size, so that an answer about a directory above it shows. The figures are
printed by one rule, so both programs write the same bytes for the same
figures.

Under Wine, names outside ASCII are also passed as a user passes them, in
batch files run by cmd.exe. Wine 8's cmd reads a batch file in the OEM
code page whatever 'chcp' says, so each such batch file is written in the
OEM code page of a locale that has the name's script (866 for Cyrillic,
932 for CJK), run under that locale, built for the run with localedef.
No OEM code page has emoji: those go on the command line only.

Mounting needs root; where it is refused the run is skipped (exit 77),
and where DROVEK_CI is set it fails.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from common import Table, boot_wine, run_captured, runner_arguments, shown, silent_failure, windows_path


TIMEOUT = 60
LONG_LENGTHS = (259, 260, 261, 300, 1000, 4000)
COMPONENT = 200  # characters of each component of a long path; the system takes up to 255


def record(path):
    """The /all record for the volume that holds path, by the program's rule."""
    figures = os.statvfs(path)
    free = figures.f_bavail * figures.f_frsize
    size = figures.f_blocks * figures.f_frsize
    percent = free / size * 100.0 if size > 0 and free <= size else 0.0
    return b"%d,%d,%d,%.2f" % (free, size - free, size, percent)


def environment(extra=None):
    # Wine converts the command line and file names by the locale's
    # character set: UTF-8, as on a user's terminal.
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8")
    env.update(extra or {})
    return env


def run(runner, program, args, cwd=None, rerun=True):
    """(exit code or None on time-out, stdout, stderr) of a run, run once
    more where Wine ended it before it started (run_captured)."""
    return run_captured(runner, program, args, cwd, TIMEOUT, rerun, environment())


def short_name(args):
    name = " ".join(args)
    return name if len(name) <= 120 else name[:60] + "...(%d characters)" % len(name)


def check_row(table, runner, program, args, expected, code=0, cwd=None, label=None):
    got_code, got, errors = run(runner, program, args, cwd, rerun=not silent_failure(expected, code))
    table.check(label or short_name(args), got_code == code and got == expected,
                "\n  expected %r exit %s\n  got      %r exit %s\n  stderr   %r"
                % (shown(expected), code, shown(got), got_code, shown(errors)))


def check_refused(table, runner, program, args, cwd=None, label=None):
    """A path the system cannot take: exit 2, nothing on standard output and
    one line on standard error that says why."""
    got_code, got, errors = run(runner, program, args, cwd)
    lines = errors.splitlines()
    ok = got_code == 2 and got == b"" and len(lines) == 1 and lines[0].startswith(b"Drovek: ")
    table.check(label or short_name(args), ok, "exit %s, stdout %r, stderr %r" % (got_code, shown(got), shown(errors)))


# Every tmpfs mounted, in order, to be unmounted in the reverse order.
MOUNTED = []


def mount(path, size):
    os.makedirs(path, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return False
    MOUNTED.append(path)
    return True


def own_volume(table, path, number):
    """Mounts at path a tmpfs of a size no other volume here has (number
    tells them apart); a failure fails the row."""
    if mount(path, "%dk" % (1024 + 64 * number)):
        return True
    table.check("a volume of its own at %s" % shown(path.encode(), 120).decode(errors="replace"), False,
                "mount refused")
    return False


def long_directory(root, name, length):
    """Creates under root a directory whose path, as name writes it, is
    exactly length characters long, of components of at most COMPONENT;
    returns its native path."""
    path = root
    remaining = length - len(name(root))
    if remaining < 2:
        raise ValueError("the volume's path is too long for a path of %d characters" % length)
    while remaining > 0:
        part = min(COMPONENT, remaining - 1)
        if remaining - 1 - part == 1:
            part -= 1  # no component is left with a separator and no name
        path = os.path.join(path, "d" * part)
        remaining -= part + 1
    os.makedirs(path)
    assert len(name(path)) == length
    return path


def volumes(base):
    """The volumes the rows ask about: vol holds the paths, logs is mounted
    in it, other lies apart and holds a link's target."""
    places = {"vol": os.path.join(base, "vol"), "other": os.path.join(base, "other")}
    if not mount(places["vol"], "48m"):
        return None
    places["logs"] = os.path.join(places["vol"], "logs")
    if not mount(places["logs"], "16m") or not mount(places["other"], "24m"):
        return None
    os.makedirs(os.path.join(places["logs"], "today"))
    os.makedirs(os.path.join(places["vol"], "data"))
    with open(os.path.join(places["vol"], "data", "file.bin"), "wb") as f:
        f.write(b"\0" * (1 << 20))
    with open(os.path.join(places["other"], "target.bin"), "wb") as f:
        f.write(b"\0" * (2 << 20))
    os.symlink(os.path.join(places["other"], "target.bin"), os.path.join(places["vol"], "data", "link.bin"))
    return places


def unmount():
    # Those mounted inside others go first.
    while MOUNTED:
        subprocess.run(["umount", MOUNTED.pop()], stderr=subprocess.DEVNULL)


NAMES = ["Привет мир", "漢字 目録", "😀 emoji", "with spaces"]


def long_rows(table, runner, program, vol, name, verbatim):
    for number, length in enumerate(LONG_LENGTHS):
        root = os.path.join(vol, "long%d" % length)
        os.mkdir(root)
        path = long_directory(root, name, length)
        if not own_volume(table, path, number):
            continue
        expected = record(path)
        check_row(table, runner, program, [name(path), "/all"], expected, label="%d characters" % length)
        check_row(table, runner, program, [verbatim(path), "/all"], expected,
                  label="%d characters in the \\\\?\\ form" % length)


def name_rows(table, runner, program, vol, name, verbatim):
    for number, text in enumerate(NAMES):
        path = os.path.join(vol, text)
        if not own_volume(table, path, len(LONG_LENGTHS) + number):
            continue
        with open(os.path.join(path, text + ".txt"), "wb") as f:
            f.write(b"x")
        check_row(table, runner, program, [name(path), "/all"], record(path))
        check_row(table, runner, program, [name(os.path.join(path, text + ".txt")), "/all"], record(path))
        # The query syntax reads 'x:' as a drive: a path is asked for in the '\\?\' form.
        check_row(table, runner, program, ["1", "b", "on", verbatim(path), "/echo"],
                  b"%d" % (os.statvfs(path).f_bavail * os.statvfs(path).f_frsize))


def file_rows(table, runner, program, places, name):
    data = os.path.join(places["vol"], "data")
    check_row(table, runner, program, [name(os.path.join(data, "file.bin")), "/all"], record(places["vol"]),
              label="a file: its volume")
    check_row(table, runner, program, [name(os.path.join(data, "link.bin")), "/all"], record(places["other"]),
              label="a link to a file on another volume: the target's")
    check_row(table, runner, program, [name(places["logs"]), "/all"], record(places["logs"]),
              label="a mount point: its own volume")


def separator_rows(table, runner, program, places):
    """Backslashes separate on every system: a relative path, and a path
    rooted on the current drive."""
    expected = record(os.path.join(places["logs"], "today"))
    check_row(table, runner, program, ["logs\\today", "/all"], expected, cwd=places["vol"], label="logs\\today")
    rooted = os.path.join(places["logs"], "today").replace("/", "\\")
    check_row(table, runner, program, [rooted, "/all"], expected, cwd=places["vol"], label="rooted " + rooted)


def native_rows(table, program, places):
    vol = places["vol"]
    devices = os.statvfs("/dev/null")
    check_row(table, "native", program, ["/dev/null"], b"%d" % (devices.f_bavail * devices.f_frsize),
              label="/dev/null: its file system's free bytes")
    check_row(table, "native", program, ["/dev/null", "/SIZE"], b"%d" % (devices.f_blocks * devices.f_frsize),
              label="/dev/null: its file system's size")
    # The current directory removed under the program: '.' still names it.
    gone = os.path.join(vol, "gone")
    os.mkdir(gone)
    done = subprocess.run(["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" . /all', "sh", gone, program],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=TIMEOUT)
    table.check("'.' in a removed directory", done.returncode == 0 and done.stdout == record(vol),
                "exit %s, %r" % (done.returncode, done.stdout))
    too_long = os.path.join(vol, *["x" * COMPONENT] * 21)
    check_refused(table, "native", program, [too_long, "/all"], label="%d bytes" % len(too_long))


def wine_too_long(table, program, places):
    """A relative path that the command line can carry but whose absolute
    form is longer than the system takes: the current directory supplies
    the rest (Wine starts a program in a directory of under 260 units)."""
    cwd = os.path.join(places["vol"], "w" * 200)
    os.mkdir(cwd)
    relative = "a\\" * ((32767 - len(program) - 40) // 2)
    if len(windows_path(cwd)) + 1 + len(relative) <= 32767:
        table.skip("too long a path: the program's own path leaves too little of the command line")
        return
    check_refused(table, "wine", program, [relative, "/all"], cwd=cwd,
                  label="%d characters from %s" % (len(windows_path(cwd)) + 1 + len(relative), "a relative path"))


def console_rows(table, program, vol):
    """On a console a name outside ASCII reads as its characters, on
    standard output and on standard error alike. Wine's console turns what
    the program wrote in UTF-16 into the terminal's UTF-8."""
    import pty
    text = NAMES[0]
    shown_out = b""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(vol)
        os.execvpe("wine", ["wine", program, text, "/debug", "/q"], environment())
    while True:
        try:
            piece = os.read(fd, 4096)
        except OSError:
            break
        if not piece:
            break
        shown_out += piece
    os.waitpid(pid, 0)
    os.close(fd)
    wanted = ("Checking argv[1]=(%s)" % text).encode()
    table.check("a console shows UTF-8 as its characters", wanted in shown_out, repr(shown(shown_out, 600)))


def output_rows(table, runner, program):
    """Standard output that cannot be written: exit 1, and one line on
    standard error that says why."""
    for label, target in (("a full disk", "/dev/full"), ("a closed standard output", None)):
        command = ([program] if runner == "native" else ["wine", program]) + ["/ver"]
        stdout = open(target, "wb") if target else subprocess.DEVNULL
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT, env=environment(), start_new_session=True,
                                  preexec_fn=None if target else lambda: os.close(1))
        finally:
            if target:
                stdout.close()
        lines = done.stderr.splitlines()
        table.check("output to " + label, done.returncode == 1 and len(lines) == 1 and
                    lines[0].startswith(b"Drovek: write error: ") and len(lines[0]) > len(b"Drovek: write error: "),
                    "exit %s, stderr %r" % (done.returncode, done.stderr))


def mount_unanswering(path):
    """Mounts at path a FUSE volume whose server never reads its device, so
    that every question about what it holds waits. Returns the device's
    descriptor, whose closing ends every wait; None where FUSE cannot be
    mounted."""
    import ctypes
    os.makedirs(path, exist_ok=True)
    try:
        fd = os.open("/dev/fuse", os.O_RDWR)
    except OSError:
        return None
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0" % fd
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(b"drovek-unanswering", path.encode(), b"fuse", 0, options.encode()) != 0:
        os.close(fd)
        return None
    return fd


def unanswered_rows(table, runner, program, base, name, verbatim):
    """A volume that never answers: the time limit ends the run with exit 1
    and one line that names the path, whatever call the system is stuck in."""
    stuck = os.path.join(base, "stuck")
    fd = mount_unanswering(stuck)
    if fd is None:
        table.skip("a volume that never answers: FUSE cannot be mounted here")
        return
    line_end = b"\r\n" if runner == "wine" else b"\n"
    try:
        path = name(os.path.join(stuck, "x"))
        got_code, got, errors = run(runner, program, [path, "/all", "/TIMEOUT:2"])
        expected = b"Drovek: no answer about '%s' within 2 s%s" % (path.encode(), line_end)
        table.check("no answer within 2 s about " + path, got_code == 1 and got == b"" and errors == expected,
                    "exit %s, stdout %r, stderr %r" % (got_code, got, errors))
        got_code, got, errors = run(runner, program, ["1", "b", "on", verbatim(os.path.join(stuck, "x")),
                                                      "/TIMEOUT:1", "/echo"])
        table.check("no answer within 1 s to a query", got_code == 1 and got == b"" and
                    errors.startswith(b"Drovek: no answer about ") and errors.endswith(b" within 1 s" + line_end)
                    and errors.count(b"\n") == 1, "exit %s, stdout %r, stderr %r" % (got_code, got, errors))
    finally:
        os.close(fd)  # every wait on the volume ends
        subprocess.run(["umount", "-l", stuck], stderr=subprocess.DEVNULL)


def make_locales(base):
    """Locales for the batch files, built into a folder of the run's own;
    None when they cannot be built."""
    folder = os.path.join(base, "locales")
    os.mkdir(folder)
    for locale in ("ru_RU", "ja_JP"):
        if subprocess.run(["localedef", "-i", locale, "-f", "UTF-8", os.path.join(folder, locale + ".UTF-8")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode > 1:
            return None
    return folder


def batch_rows(table, program, base, vol):
    """A name in a batch file: the value written, the exit code, and the
    value a FOR /F loop captures."""
    locales = make_locales(base)
    if locales is None:
        table.skip("batch files with names outside ASCII: localedef could not build the locales")
    exe = windows_path(os.path.abspath(program))
    batches = [("ru_RU.UTF-8", "cp866", NAMES[0]), ("ja_JP.UTF-8", "cp932", NAMES[1]), ("C.UTF-8", "cp437", NAMES[3])]
    for number, (locale, code_page, text) in enumerate(batches):
        if locales is None and locale != "C.UTF-8":
            continue
        directory = windows_path(os.path.join(vol, text))
        script = ('@ECHO OFF\r\n'
                  '%s "%s" /all /crlf\r\n'
                  'ECHO rc=%%ERRORLEVEL%%\r\n'
                  'FOR /F "tokens=*" %%%%i in (\'%s "%s" /all\') DO SET RECORD=%%%%i\r\n'
                  'ECHO [%%RECORD%%]\r\n') % (exe, directory, exe, directory)
        path = os.path.join(base, "names%d.bat" % number)
        with open(path, "wb") as f:
            f.write(script.encode(code_page))
        extra = {"LC_ALL": locale, "LOCPATH": locales} if locales and locale != "C.UTF-8" else {}
        done = subprocess.run(["wine", "cmd", "/c", windows_path(path)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=TIMEOUT,
                              env=environment(extra), start_new_session=True)
        expected_record = record(os.path.join(vol, text))
        expected = expected_record + b"\r\nrc=0\r\n[" + expected_record + b"]\r\n"
        table.check("batch file in %s: %s" % (code_page, text), done.stdout == expected,
                    "\n  expected %r\n  got      %r" % (expected, done.stdout))


def main():
    options = runner_arguments().parse_args()
    program = os.path.abspath(options.program)
    runner = options.runner
    if runner == "wine":
        boot_wine()
        name = windows_path
        verbatim = lambda path: "\\\\?\\" + windows_path(path)
    else:
        name = lambda path: path
        verbatim = lambda path: "\\\\?\\C:" + path.replace("/", "\\")

    table = Table()
    base = tempfile.mkdtemp(prefix="drovek-paths-")
    try:
        places = volumes(base)
        if places is None:
            table.skip("every row: mounting a tmpfs was refused (root is needed)")
            return table.verdict()
        long_rows(table, runner, program, places["vol"], name, verbatim)
        name_rows(table, runner, program, places["vol"], name, verbatim)
        file_rows(table, runner, program, places, name)
        separator_rows(table, runner, program, places)
        output_rows(table, runner, program)
        unanswered_rows(table, runner, program, base, name, verbatim)
        if runner == "native":
            native_rows(table, program, places)
        else:
            wine_too_long(table, program, places)
            batch_rows(table, program, base, places["vol"])
            console_rows(table, program, places["vol"])
    finally:
        unmount()
        shutil.rmtree(base, ignore_errors=True)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
