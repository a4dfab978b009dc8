#!/usr/bin/env python3
"""The figures a volume reports, and what each program makes of them.

    figures.py --native path/to/drovek --fs path/to/drovekfs
    figures.py --wine path/to/Drovek.exe --fs path/to/drovekfs

drovekfs volumes (tests/fuse/drovekfs.c, --figures=...) report figures that
rounding or overflow gets wrong: f_bsize 1 MiB beside f_frsize 4 KiB, a
size of 0, 0.9995 GiB free, exactly 7 of 100 blocks, and 2^64 - 4096
bytes. An empty tmpfs has as much free as its size. Under Wine every row
runs twice: by its Z: path, and with drive M: mapped to the mount. Under
Wine a run interrupted (SIGINT, as Ctrl-C) while it waits on a volume that
does not answer ends with exit 1, never 0.

A plugin answer names the volume by its root (natively the mount point,
under Wine the volume path GetVolumePathNameW gives: the Z: path of the
mount point or 'M:\\') and, natively, tells its free inodes: drovekfs
reports 998 of 1000, the empty tmpfs is mounted with 1000, its root taking
one. A volume that reports a size of 0 is an UNKNOWN line under the path as
given, nothing on standard error.

Mounting needs root and /dev/fuse; where nothing can be mounted the run ends
with code 77 (skipped), which fails in CI.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from common import (FS_INODES, MARGIN, Rows, Volumes, boot_wine, command_of, line, link_drive_m, remove_base,
                    run_to_end, runner_arguments, windows_path)

HELD = 9223372036854775807   # 2^63 - 1: the most any count is written as
HELD_AS_DOUBLE = b"9223372036854775800"  # a plain value: 17 significant digits


# The empty tmpfs's inodes: it is mounted with 1000, and its root takes one.
TMPFS_INODES = 1000


def no_figures(runner, subject):
    return line(runner, "Drovek: '%s' reports a size of 0: its volume has no figures to compare" % subject)


def plugin(runner, names, state, amount, share, free, warn, crit, size):
    """A plugin answer about the volume, named by its root, with its free
    inodes where they are counted."""
    label = names["label"]
    text = "%s free on %s (%s %%" % (amount, label, share)
    data = "'%s'=%dB;%s;%s;0;%d" % (label, free, warn, crit, size)
    if names["inodes"] is not None:
        free_inodes, inodes, inode_share = names["inodes"]
        text += ", inodes %s %%" % inode_share
        data += " '%s inodes'=%d;;;0;%d" % (label, free_inodes, inodes)
    return line(runner, "DISK %s - %s) | %s" % (state, text, data))


def no_size(runner, root):
    """The plugin's line about a volume that reports a size of 0: named by
    its root, which is what was measured, however the path asked about
    named it."""
    return line(runner, "DISK UNKNOWN - '%s' reports a size of 0" % root)


# Rows: (arguments with {path}, {query} and {sep}, exit code, standard
# output, and standard error: bytes, or a function of the runner and the
# names; None for empty).
def rows_of(figures, runner):
    if figures == "bsize":
        return [
            (["{path}", "/all"], 0, b"26214400,78643200,104857600,25.00", None),
            (["25", "MB", "on", "{query}", "/echo"], 0, b"25", None),
            (["26", "MB", "on", "{query}", "/always"], 255, b"25", None),
            (["{path}", "/pf", "/int"], 0, b"25", None),
        ]
    if figures == "zero":
        return [
            # The argument syntax keeps its record of unusable figures.
            (["{path}", "/all"], 0, b"0,0,0,0.00", None),
            (["{path}", "/pf"], 0, b"0", None),
            # A query has nothing to compare with: no answer, and why.
            (["0", "b", "on", "{query}", "/echo", "/always"], 1, b"",
             lambda r, n: no_figures(r, n["query"])),
            (["1", "GB", "on", "{query}", "/always"], 1, b"", lambda r, n: no_figures(r, n["query"])),
            # A plugin's line names the path as given, on its volume's
            # root or below it, and says no more on standard error.
            (["1", "%", "on", "{query}", "/plugin"], 3, lambda r, n: no_size(r, n["label"]), None),
            (["{path}", "/plugin"], 3, lambda r, n: no_size(r, n["label"]), None),
            (["{path}{sep}sub", "/plugin"], 3, lambda r, n: no_size(r, n["label"]), None),
        ]
    if figures == "short":
        # 1073217536 bytes: the echo rounds them to 1.000 GiB, the answer
        # holds them against 1073741824.
        return [
            (["1", "GB", "on", "{query}", "/echo", "/always"], 255, b"1.000", None),
            (["0.9995", "GB", "on", "{query}", "/echo"], 0, b"1.000", None),
            # A drive's MB are whole; a path's are exact, and echoed rounded.
            (["1024", "MB", "on", "{query}", "/always"], 255,
             lambda r, n: b"1023" if n["query"] == "m:" else b"1024", None),
            (["0.0009765625", "TB", "on", "{query}", "/always"], 255, b"0.001", None),
            (["1073217536", "b", "on", "{query}", "/echo"], 0, b"1073217536", None),
            (["1073217537", "b", "on", "{query}", "/always"], 255, b"1073217536", None),
            (["1", "GB", "on", "{query}", "/plugin"], 2,
             lambda r, n: plugin(r, n, "CRITICAL", "1023.500 MB", "24.99", 1073217536, "", "1073741824:",
                                 4294967296), None),
        ]
    if figures == "seven":
        return [
            (["{path}", "/pf", "/int"], 0, b"7", None),
            (["{path}", "/pf"], 0, b"7.00", None),
            (["{path}", "/pu", "/int"], 0, b"93", None),
            (["{path}", "/all", "/int"], 0, b"28672,380928,409600,7", None),
            (["7", "%", "on", "{query}", "/echo", "/int"], 0, b"7", None),
            (["7", "%", "on", "{query}", "/plugin"], 0,
             lambda r, n: plugin(r, n, "OK", "28.000 KB", "7.00", 28672, "", "28672:", 409600), None),
        ]
    if figures == "huge":
        # 2^63 bytes free of 2^64 - 4096: just over a half.
        return [
            (["{path}", "/all"], 0, b"%d,9223372036854771712,%d,50.00" % (HELD, HELD), None),
            (["{path}", "/pf", "/int"], 0, b"51", None),
            (["{path}", "/size"], 0, HELD_AS_DOUBLE, None),
            (["0", "b", "on", "{query}", "/echo"], 0, HELD_AS_DOUBLE, None),
            (["50", "%", "on", "{query}"], 0, b"", None),
            (["51", "%", "on", "{query}"], 255, b"", None),
            (["1e19", "b", "on", "{query}", "/always"], 255, HELD_AS_DOUBLE, None),
            (["{path}", "/plugin"], 0,
             lambda r, n: plugin(r, n, "OK", "8192.000 PB", "50.00", HELD, "", "", HELD), None),
        ]
    if figures == "empty tmpfs":
        # As much free as the size: 100 % meets every percentage.
        return [
            (["100", "%", "on", "{query}", "/echo"], 0, b"100.00", None),
            (["100", "pct", "on", "{query}", "/echo", "/int"], 0, b"100", None),
            (["{path}", "/pf", "/int"], 0, b"100", None),
            (["{path}", "/pu"], 0, b"0.00", None),
            (["100", "%", "on", "{query}", "/plugin"], 0,
             lambda r, n: plugin(r, n, "OK", "1.000 MB", "100.00", 1 << 20, "", "1048576:", 1 << 20), None),
            (["1", "%", "on", "{query}", "/plugin", "/warn:100%"], 0,
             lambda r, n: plugin(r, n, "OK", "1.000 MB", "100.00", 1 << 20, "1048576:", "10486:", 1 << 20), None),
        ]
    raise ValueError(figures)


def one_of(*texts):
    """Standard output that is any one of texts."""
    return lambda got: None if got in texts else "expected one of %r" % (texts,)


# Wine reads f_bsize where f_frsize counts the blocks: Drovek.exe can only
# report the figures the system gives it, which are then 256 times the
# bytes there are. Either is taken, the true figures for a Wine that reads
# f_frsize.
WINE_BSIZE_ROWS = [
    (["{path}", "/all"], 0,
     lambda r, n: one_of(b"26214400,78643200,104857600,25.00", b"6710886400,20132659200,26843545600,25.00"), None),
    (["{path}", "/pf", "/int"], 0, b"25", None),
]


def names_of(runner, mount, drive, inodes=None):
    """How the rows name the volume: natively its path; under Wine its Z:
    path (a '\\\\?\\' path for queries), or the drive letter mapped to it.
    And how a plugin's answer names it (its root), with its inodes (free,
    total, and the free share as written) where they are counted: natively
    only."""
    if runner == "native":
        return {"path": mount, "query": mount, "sep": "/", "label": mount, "inodes": inodes}
    if drive:
        return {"path": "m:", "query": "m:", "sep": "\\", "label": "M:\\", "inodes": None}
    path = windows_path(mount)
    return {"path": path, "query": "\\\\?\\" + path + "\\", "sep": "\\", "label": path + "\\", "inodes": None}


def expected(value, runner, names):
    """What a row expects: bytes, or what a function of the runner and the
    names gives (bytes, or a check of the output)."""
    if value is None:
        return b""
    return value if isinstance(value, bytes) else value(runner, names)


def check_rows(table, runner, program, figures, mount, rows, inodes):
    forms = [False] if runner == "native" else [False, True]
    for drive in forms:
        link = link_drive_m(mount) if drive else None
        try:
            names = names_of(runner, mount, drive, inodes)
            for args, code, out, err in rows:
                filled = [arg.format(**names) for arg in args]
                result = run_to_end(command_of(runner, program, filled), 20 + MARGIN[runner])
                table.expect("%s: %s" % (figures, " ".join(filled)), result, code, expected(out, runner, names),
                             expected(err, runner, names))
        finally:
            if link:
                os.remove(link)


def check_drovekfs(table, volumes, runner, program):
    for figures in ("bsize", "zero", "short", "seven", "huge"):
        volume = volumes.mount(["--figures=" + figures])
        if volume is None:
            continue
        try:
            rows = rows_of(figures, runner)
            if figures == "bsize" and runner == "wine":
                rows = WINE_BSIZE_ROWS
            check_rows(table, runner, program, "drovekfs --figures=" + figures, volume.path, rows,
                       FS_INODES + ("99.80",))
        finally:
            volume.tear_down()


def check_empty_tmpfs(table, runner, program, base):
    mount = os.path.join(base, "empty")
    os.mkdir(mount)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=%d" % TMPFS_INODES, "tmpfs", mount],
                      stderr=subprocess.DEVNULL).returncode != 0:
        table.skip("empty tmpfs rows: mounting a tmpfs was refused (root is needed)")
        return
    try:
        figures = os.statvfs(mount)
        table.check("an empty tmpfs has as much free as its size", figures.f_bavail == figures.f_blocks,
                    "f_bavail %d, f_blocks %d" % (figures.f_bavail, figures.f_blocks))
        table.check("an empty tmpfs has all its inodes free but its root's",
                    (figures.f_ffree, figures.f_files) == (TMPFS_INODES - 1, TMPFS_INODES),
                    "f_ffree %d, f_files %d" % (figures.f_ffree, figures.f_files))
        check_rows(table, runner, program, "empty tmpfs", mount, rows_of("empty tmpfs", runner),
                   (TMPFS_INODES - 1, TMPFS_INODES, "99.90"))
    finally:
        subprocess.run(["umount", mount], stderr=subprocess.DEVNULL)


def waiting_on_fuse(pid):
    """Whether a thread of the process waits for an answer from a FUSE
    daemon."""
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stack" % (pid, task)) as f:
                if "fuse" in f.read():
                    return True
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        pass
    return False


def check_interrupt(table, volumes, program):
    """Drovek.exe waiting on a volume whose daemon is stopped, interrupted
    by SIGINT as a console's Ctrl-C: exit 1 (3 with /PLUGIN) and the reason,
    which names the path as given, never 0."""
    for switches, code, plugin_line in (([], 1, False), (["/plugin"], 3, True)):
        volume = volumes.mount([], stopped=True)
        if volume is None:
            return
        try:
            names = names_of("wine", volume.path, False)
            args = ["1", "b", "on", names["query"], "/timeout:120"] + switches
            waited = []

            def interrupt(process):
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not waiting_on_fuse(process.pid):
                    time.sleep(0.1)
                waited.append(waiting_on_fuse(process.pid))
                process.send_signal(signal.SIGINT)
            result = run_to_end(command_of("wine", program, args), 120, volumes=[volume], started=interrupt)
            name = "SIGINT while waiting: " + " ".join(args)
            table.check(name + ": the question was pending", waited == [True])
            reason = "interrupted while waiting for an answer about '%s'" % names["query"]
            out = line("wine", "DISK UNKNOWN - " + reason) if plugin_line else b""
            table.expect(name, result, code, out, line("wine", "Drovek: " + reason))
        finally:
            volume.tear_down()


def main():
    parser = runner_arguments()
    parser.add_argument("--fs", help="the drovekfs program; without it the drovekfs rows are skipped")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    runner = options.runner
    fs = os.path.abspath(options.fs) if options.fs else None
    table = Rows()
    if runner == "wine":
        boot_wine()
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-figures-"))
    try:
        check_empty_tmpfs(table, runner, program, base)
        volumes = Volumes(fs, base, table)
        check_drovekfs(table, volumes, runner, program)
        if runner == "wine":
            check_interrupt(table, volumes, program)
    finally:
        remove_base(table, base)
    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
