#!/usr/bin/env python3
"""Every volume a command line names, in every mode, end to end.

    volumes.py --native path/to/drovek [--fs path/to/drovekfs]
    volumes.py --wine path/to/Drovek.exe [--fs path/to/drovekfs]

In a mount namespace of the script's own (unshare -m, every mount private),
tmpfs volumes of known sizes: one with room, one short of the amounts the
rows ask for, one mounted inside the first, a plain folder on the first
and a path that names nothing. Natively three drovekfs volumes join them:
two that answer, of the types fuse.alpha and fuse.beta, and one whose
statfs never answers. Under Wine the tmpfs volumes are drives M: and N:
of a Wine prefix of the script's own, N: a network drive in its registry,
and a drovekfs volume whose daemon is stopped is reached by its \\\\?\\
path.

Each row is a command line with its exact standard output, exit code and
standard error: the query over several volumes and over /VOLUMES with
each switch that selects volumes, plugin mode with /MOUNTED and
/SKIPMISSING, and the switches given to a mode that has no use for them.
Under Wine the query also runs in batch files in cmd.exe, read through
IF ERRORLEVEL and FOR /F.

Needs root (mounts); without a namespace the run ends with 77 (skipped),
and without drovekfs its rows are skipped, unless DROVEK_CI is set.
"""
import os
import re
import shutil
import signal
import sys
import tempfile

from common import (FS_FREE, FS_INODES, MARGIN, Rows, Volumes, command_of, detach, in_private_mounts, measured,
                    mount_tmpfs, mounts_under, note_rerun, run_to_end, runner_arguments, silent_start,
                    start_drive_prefix, stop_drive_prefix, time_limit_of, windows_path, wine_env, wine_quietly)


MIB = 1 << 20
FS_SIZE = 25600 * 4096

# The tmpfs volumes, each with 100 inodes: (size, bytes written).
ROOM = (32 * MIB, 0)   # holds the folder 'plain' and the mount point 'inner'
INNER = (4 * MIB, 0)   # mounted on room/inner
LOW = (8 * MIB, 6 * MIB)  # 2 MiB free: short of 3 MB and more


# ---- Running and checking ------------------------------------------------------------

def told(runner, text):
    """One diagnostic line as the program on runner ends it."""
    return ("Drovek: " + text + ("\n" if runner == "native" else "\r\n")).encode()


def besides_wine(expected):
    """Standard error that holds expected (bytes, or a pattern to match
    whole) once the lines Wine itself writes are taken out: asked about
    drive Z: (the build machine's root), Wine says on its own stream that
    it cannot read the drive's label."""
    def check(err):
        ours = re.sub(rb"(?m)^wine: [^\n]*\n", b"", err)
        if isinstance(expected, re.Pattern):
            return None if expected.fullmatch(ours) else "expected to match %r besides Wine's own lines" % (
                expected.pattern)
        return None if ours == expected else "expected %r besides Wine's own lines" % expected
    return check


class Runner:
    """Runs the program as one runner does: natively, or under Wine in the
    script's prefix."""

    def __init__(self, runner, program, env=None):
        self.runner = runner
        self.program = program
        self.env = env

    def run(self, args, cwd=None, volumes=()):
        bound = time_limit_of(args) + MARGIN[self.runner]
        for _ in range(2):
            result = run_to_end(command_of(self.runner, self.program, args), bound, volumes=volumes, cwd=cwd,
                                env=self.env)
            if not silent_start(self.runner, result):
                break
            note_rerun(args)
        return result

    def rows(self, table, rows, cwd=None, volumes=()):
        """rows: (arguments, standard output, exit code, standard error), each
        as Rows.expect takes it."""
        for args, out, code, err in rows:
            table.expect(" ".join(args), self.run(args, cwd, volumes), code, out, err)


def waited(expected):
    """Bytes in which SINCE stands for the time an earlier check began to
    wait on a hung volume (HH:MM:SS), as a pattern: natively the prober of
    the first check on it keeps a mark, and every later check answers for
    it at once, saying since when."""
    return re.compile(re.escape(expected).replace(b"SINCE", rb"\d\d:\d\d:\d\d"), re.S)


def plugin(state, summary, items, details=(), end="\n"):
    """A plugin's answer: the first line with its performance data, then
    one line per volume where there are several."""
    lines = ["DISK %s - %s" % (state, summary) + (" | " + " ".join(items) if items else "")] + list(details)
    return "".join(line + end for line in lines).encode()


# ---- Natively ---------------------------------------------------------------------------

class Native:
    """The volumes natively, each by its path, with their figures: (free,
    size, free inodes, inodes)."""

    def __init__(self, base):
        self.base = base
        self.room = os.path.join(base, "room")
        self.inner = os.path.join(self.room, "inner")
        self.plain = os.path.join(self.room, "plain")
        self.low = os.path.join(base, "room.low")
        self.gone = os.path.join(base, "gone")
        self.alpha = self.beta = self.hung = None
        self.fuse = []  # the drovekfs volumes, to tear down
        self.figures = {self.room: (ROOM[0], ROOM[0], 97, 100), self.inner: (INNER[0], INNER[0], 99, 100),
                        self.low: (LOW[0] - LOW[1], LOW[0], 98, 100)}
        self.mounted = []

    def mount(self):
        for path, (size, written) in ((self.room, ROOM), (self.inner, INNER), (self.low, LOW)):
            os.makedirs(path, exist_ok=True)
            mount_tmpfs(path, "size=%d,nr_inodes=100" % size)
            self.mounted.append(path)
            if written:
                with open(os.path.join(path, "data"), "wb") as f:
                    f.write(b"\0" * written)
            if path == self.room:
                os.mkdir(self.plain)
                os.mkdir(self.inner)

    def add_fuse(self, volumes):
        """The drovekfs volumes, in this order after the tmpfs: True when all
        three are mounted."""
        for options in (["-o", "subtype=alpha"], ["-o", "subtype=beta"], ["--statfs=block"]):
            volume = volumes.mount(options)
            if volume is None:
                return False
            self.fuse.append(volume)
        self.alpha, self.beta, self.hung = (volume.path for volume in self.fuse)
        for path in (self.alpha, self.beta):
            self.figures[path] = (FS_FREE, FS_SIZE) + FS_INODES
        return True

    def wrong_figures(self):
        wrong = []
        for path, (free, size, free_inodes, inodes) in self.figures.items():
            f = os.statvfs(path)
            got = (f.f_bavail * f.f_frsize, f.f_blocks * f.f_frsize, f.f_ffree, f.f_files)
            if got != (free, size, free_inodes, inodes):
                wrong.append((path, got))
        return wrong

    def unmount(self):
        """Frees the volume that hangs (killing its daemon frees every
        question waiting on it) and the others, then the tmpfs."""
        for volume in self.fuse:
            volume.tear_down()
        for path in reversed(self.mounted):
            detach(path)

    def describe(self, path):
        free, size, free_inodes, inodes = self.figures[path]
        return measured(path, free, size, free_inodes, inodes)

    def item(self, path, crit=""):
        free, size, free_inodes, inodes = self.figures[path]
        return "'%s'=%dB;;%s;0;%d '%s inodes'=%d;;;0;%d" % (path, free, crit, size, path, free_inodes, inodes)


def native_query_rows(v):
    """The query over several volumes named: tmpfs only."""
    room, inner, low, plain, gone = v.room, v.inner, v.low, v.plain, v.gone
    no_such = told("native", "'%s': No such file or directory" % gone)
    return [
        # One volume keeps its bytes; several write a line each, in order,
        # the last ended only by /CRLF.
        (["10", "MB", "on", room, "/echo"], b"32", 0, b""),
        (["10", "MB", "on", room, low, "/echo", "/always"], b"32\n2", 255, b""),
        (["10", "MB", "on", room, low, "/echo"], b"", 255, b""),
        (["10", "MB", "on", low, room, "/always", "/crlf"], b"2\n32\n", 255, b""),
        (["1", "MB", room, low, inner, "/echo"], b"32\n2\n4", 0, b""),
        (["1", "MB", room, low, "/echo", "/crlf"], b"32\n2\n", 0, b""),
        (["1", "b", "on", inner, room, "/echo"], b"4194304\n33554432", 0, b""),
        (["50", "%", "on", room, low, "/always"], b"100.00\n25.00", 255, b""),
        (["25", "%", "on", room, low, "/echo", "/int"], b"100\n25", 0, b""),
        # A folder is measured by the volume it lies on, once: room.
        (["1", "MB", room, plain, inner, plain, "/echo"], b"32\n4", 0, b""),
        (["3", "MB", plain, low, "/always"], b"32\n2", 255, b""),
        # A volume that cannot be answered ends the run, whatever the
        # others say, and nothing is written.
        (["1", "MB", room, gone, "/echo"], b"", 2, no_such),
        (["10", "MB", low, gone, "/always"], b"", 2, no_such),
        (["1", "MB", room, "", "/echo"], b"", 2, told("native", "'': an empty argument names no drive or path")),
        (["1", "MB", room, "\\\\?\\1:", "/echo"], b"Syntax error in \\\\?\\1:\n", 1,
         told("native", "syntax error in '\\\\?\\1:': a drive is written with its colon")),
        # A drive letter with no medium has 0 bytes, and says so once.
        (["0", "b", "on", room, "q:", "/echo"], b"33554432\n0", 0, told("native", "no drive Q:")),
        (["1", "b", "on", room, "q:", "/always"], b"33554432\n0", 255, told("native", "no drive Q:")),
        # /MOUNTED: every path must be a volume's root; c:\path is read as
        # the path, not as drive C: (the root file system, a root).
        (["1", "MB", room, low, inner, "/MOUNTED", "/echo"], b"32\n2\n4", 0, b""),
        (["1", "MB", room, plain, "/MOUNTED", "/echo"], b"", 2,
         told("native", "'%s' is not a mounted volume: it lies on %s" % (plain, room))),
        (["1", "MB", room, gone, "/MOUNTED"], b"", 2, no_such),
        (["1", "b", "on", windows_path(plain).replace("Z:", "c:"), "/MOUNTED"], b"", 2,
         told("native", "'%s' is not a mounted volume: it lies on %s" % (windows_path(plain).replace("Z:", "c:"),
                                                                         room))),
        (["1", "b", "on", room, windows_path(inner).replace("Z:", "c:"), "/MOUNTED", "/echo"],
         b"33554432\n4194304", 0, b""),
        # /SKIPMISSING leaves out what names nothing, and a query left with
        # nothing is answered yes, without a word.
        (["1", "MB", room, gone, "/SKIPMISSING", "/echo"], b"32", 0, b""),
        (["1", "MB", gone, room, "/MOUNTED", "/SKIPMISSING", "/echo"], b"32", 0, b""),
        (["1", "MB", gone, "/SKIPMISSING", "/echo", "/crlf"], b"", 0, b""),
    ]


def native_relative_rows():
    """Natively every word after the unit is a path, relative ones too
    (run in the base)."""
    return [
        (["1", "MB", "room", "room.low", "/echo"], b"32\n2", 0, b""),
        (["3", "MB", "on", "room/plain", "room.low", "/always"], b"32\n2", 255, b""),
    ]


def native_found_rows(v):
    """The query over /VOLUMES, each switch that selects what it finds;
    drovekfs volumes among the tmpfs. Mount-table order: room, inner, low,
    alpha, beta, hung."""
    room, low, gone, base = v.room, v.low, v.gone, v.base
    ours = "/ONLY:%s/*" % base
    late = told("native", "no answer about '%s' within 2 s" % v.hung)
    waited_on = waited(told("native", "no answer about '%s' (an earlier check has waited since SINCE)" % v.hung))
    nothing = told("native", "no volume to check: every mount that /VOLUMES found was left out")
    return [
        (["1", "MB", "/VOLUMES", ours, "/OMIT:" + v.hung, "/echo"], b"32\n4\n2\n25\n25", 0, b""),
        (["3", "MB", "/VOLUMES", ours, "/OMIT:" + v.hung, "/always"], b"32\n4\n2\n25\n25", 255, b""),
        (["1MB", "/VOLUMES", ours, "/TIMEOUT:2"], b"", 1, late),
        # Each /EXCLUDE adds its types to the others'.
        (["1", "MB", "/VOLUMES", ours, "/EXCLUDE:fuse.alpha", "/EXCLUDE:fuse.beta,fuse.drovekfs", "/echo"],
         b"32\n4\n2", 0, b""),
        (["1", "MB", "/VOLUMES", ours, "/EXCLUDE:fuse.drovekfs", "/EXCLUDE:tmpfs", "/echo"], b"25\n25", 0, b""),
        # /LOCAL leaves FUSE out, the one that hangs too.
        (["1", "MB", "/VOLUMES", ours, "/LOCAL", "/echo"], b"32\n4\n2", 0, b""),
        # Wildcards match the whole mount point, '*' across '/' too, and
        # case counts where paths are so.
        (["1", "MB", "/VOLUMES", "/ONLY:%s*" % room, "/echo"], b"32\n4\n2", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:" + room, "/echo"], b"32", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s/roo?" % base, "/echo"], b"32", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s/v[12]" % base, "/echo"], b"25\n25", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s/[!r]*" % base, "/OMIT:%s/v[!12]" % base, "/echo"], b"25\n25", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s/*" % base.upper()], b"", 1, nothing),
        # /ONLY and /OMIT add up, each a comma list; omission wins.
        (["1", "MB", "/VOLUMES", "/ONLY:" + room, "/ONLY:%s,%s" % (low, v.alpha), "/echo"], b"32\n2\n25", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s*" % room, "/OMIT:" + room, "/echo"], b"4\n2", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s*" % room, "/OMIT:%s/*" % room, "/OMIT:" + low, "/echo"], b"32", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:" + room, "/OMIT:%s/*" % base], b"", 1, nothing),
        # The paths named come first, each volume once, and the selection
        # never leaves one of them out.
        (["1", "MB", low, "/VOLUMES", "/ONLY:%s*" % room, "/echo"], b"2\n32\n4", 0, b""),
        (["1", "MB", v.alpha, room, "/VOLUMES", "/ONLY:" + room, "/LOCAL", "/OMIT:" + v.alpha, "/echo"],
         b"25\n32", 0, b""),
        (["1", "MB", gone, "/VOLUMES", "/ONLY:" + room, "/echo"], b"", 2,
         told("native", "'%s': No such file or directory" % gone)),
        (["1", "MB", gone, "/VOLUMES", "/ONLY:" + room, "/SKIPMISSING", "/echo"], b"32", 0, b""),
        (["1", "MB", "/VOLUMES", "/ONLY:%s/none*" % base, "/echo"], b"", 1, nothing),
        (["1", "MB", "/VOLUMES", "/ONLY:%s/none*" % base, "/SKIPMISSING", "/echo", "/crlf"], b"", 0, b""),
        (["1", "MB", "/VOLUMES", "/OMIT:"], b"", 1, told("native", "cannot read '/OMIT:'")),
        (["1", "MB", "/VOLUMES", "/EXCLUDE:tmpfs", "/EXCLUDE:"], b"", 1, told("native", "cannot read '/EXCLUDE:'")),
        # A hung volume named after a missing one: the first in order tells.
        (["1", "MB", gone, v.hung, "/TIMEOUT:2"], b"", 2, told("native", "'%s': No such file or directory" % gone)),
        (["1", "MB", v.hung, gone, "/TIMEOUT:2"], b"", 1, waited_on),
        (["1", "MB", "on", room, v.hung, "/echo", "/TIMEOUT:2"], b"", 1, waited_on),
    ]


def native_plugin_rows(v):
    """Plugin mode with /MOUNTED, /SKIPMISSING and the selection switches."""
    room, inner, low, plain, gone, base = v.room, v.inner, v.low, v.plain, v.gone, v.base
    d = v.describe
    mb3, mb10 = "3145728:", "10485760:"
    nothing = "no volume to check: every mount that /VOLUMES found was left out"
    return [
        (["10", "MB", room, low, "/PLUGIN"],
         plugin("CRITICAL", d(low) + "; 1 other volume OK", [v.item(room, mb10), v.item(low, mb10)],
                ["OK: " + d(room), "CRITICAL: " + d(low)]), 2, b""),
        # /MOUNTED: a folder and a path that names nothing are CRITICAL.
        (["10", "MB", room, plain, gone, "/MOUNTED", "/PLUGIN"],
         plugin("CRITICAL", "%s not mounted; %s not mounted; 1 other volume OK" % (plain, gone),
                [v.item(room, mb10)],
                ["OK: " + d(room), "CRITICAL: %s not mounted" % plain, "CRITICAL: %s not mounted" % gone]), 2, b""),
        ([gone, "/MOUNTED", "/PLUGIN"], plugin("CRITICAL", "%s not mounted" % gone, []), 2, b""),
        # /SKIPMISSING leaves out what names nothing, never a folder that
        # is no root; a check of nothing is then OK.
        (["10", "MB", room, gone, "/SKIPMISSING", "/PLUGIN"], plugin("OK", d(room), [v.item(room, mb10)]), 0, b""),
        ([plain, gone, "/MOUNTED", "/SKIPMISSING", "/PLUGIN"], plugin("CRITICAL", "%s not mounted" % plain, []), 2,
         b""),
        ([gone, "/SKIPMISSING", "/PLUGIN"], plugin("OK", "no volume to check", []), 0, b""),
        (["/VOLUMES", "/ONLY:%s/none" % base, "/PLUGIN"], plugin("UNKNOWN", nothing, []), 3, b""),
        (["/VOLUMES", "/ONLY:%s/none" % base, "/SKIPMISSING", "/PLUGIN"],
         plugin("OK", "no volume to check", []), 0, b""),
        # What /VOLUMES finds, by type, kind and mount point.
        (["3", "MB", "/VOLUMES", "/ONLY:%s/*" % base, "/LOCAL", "/PLUGIN"],
         plugin("CRITICAL", d(low) + "; 2 other volumes OK", [v.item(p, mb3) for p in (room, inner, low)],
                ["OK: " + d(room), "OK: " + d(inner), "CRITICAL: " + d(low)]), 2, b""),
        (["3", "MB", "/VOLUMES", "/ONLY:%s/*" % base, "/EXCLUDE:fuse.alpha", "/EXCLUDE:fuse.drovekfs",
          "/OMIT:" + room, "/OMIT:" + inner, "/PLUGIN"],
         plugin("CRITICAL", d(low) + "; 1 other volume OK", [v.item(low, mb3), v.item(v.beta, mb3)],
                ["CRITICAL: " + d(low), "OK: " + d(v.beta)]), 2, b""),
        (["/VOLUMES", "/ONLY:%s*" % room, "/OMIT:" + room, "/PLUGIN"],
         plugin("OK", "2 volumes OK", [v.item(inner), v.item(low)], ["OK: " + d(inner), "OK: " + d(low)]), 0, b""),
        (["3", "MB", "/VOLUMES", "/ONLY:%s/*" % base, "/OMIT:%s/v[12]" % base, "/TIMEOUT:2", "/PLUGIN"],
         waited(plugin("CRITICAL", "%s; '%s' no answer (an earlier check has waited since SINCE); 2 other volumes OK"
                       % (d(low), v.hung), [v.item(p, mb3) for p in (room, inner, low)],
                       ["OK: " + d(room), "OK: " + d(inner), "CRITICAL: " + d(low),
                        "UNKNOWN: '%s' no answer (an earlier check has waited since SINCE)" % v.hung])), 2, b""),
        # A path named is checked whatever the selection says of it.
        ([v.alpha, "/VOLUMES", "/ONLY:" + inner, "/LOCAL", "/OMIT:" + v.alpha, "/PLUGIN"],
         plugin("OK", "2 volumes OK", [v.item(v.alpha), v.item(inner)], ["OK: " + d(v.alpha), "OK: " + d(inner)]),
         0, b""),
    ]


def mask_rows(runner, volume, mib):
    """A switch given to a mode that has no use for it ends the run and
    names it, as typed; the switches batch files have always given either
    syntax keep working. volume: a drive or path of a tmpfs with mib MiB
    free, all of it."""
    end = "\n" if runner == "native" else "\r\n"
    unknown = "-gib" if runner == "native" else "/gib"  # natively '/gib' is a path

    def refused(switch, why):
        return (b"", 1, told(runner, "'%s' %s" % (switch, why)))

    plugin_only, list_only, one_path = "works with /PLUGIN only", "works with /LIST only", \
        "has no use in a report on one path"
    return [
        ([volume, "/WARN:20%"],) + refused("/WARN:20%", plugin_only),
        (["10", "MB", volume, "-iwarn:5"],) + refused("-iwarn:5", plugin_only),
        (["10", "MB", volume, "/ICRIT:5"],) + refused("/ICRIT:5", plugin_only),
        (["10", "MB", volume, "/CSV"],) + refused("/CSV", list_only),
        ([volume, "/json"],) + refused("/json", list_only),
        ([volume, "/METRICS", "/WARN:5"],) + refused("/METRICS", list_only),
        ([volume, "/VOLUMES"],) + refused("/VOLUMES", one_path),
        ([volume, "/EXCLUDE:tmpfs"],) + refused("/EXCLUDE:tmpfs", one_path),
        ([volume, "/OMIT:x"],) + refused("/OMIT:x", one_path),
        ([volume, "/ONLY:x"],) + refused("/ONLY:x", one_path),
        ([volume, "/LOCAL"],) + refused("/LOCAL", one_path),
        ([volume, "/SkipMissing"],) + refused("/SkipMissing", one_path),
        (["/LIST", "/KB"],) + refused("/KB", "has no use with /LIST"),
        (["/LIST", "/ECHO"],) + refused("/ECHO", "has no use with /LIST"),
        (["10", "MB", volume, "/PLUGIN", "/CSV"], ("DISK UNKNOWN - '/CSV' has no use with /PLUGIN" + end).encode(), 3,
         told(runner, "'/CSV' has no use with /PLUGIN")),
        (["10", "MB", "on", volume, "/KB", "/ALL", "/INT", "/COMMA", "/echo"], b"%d" % mib, 0, b""),
        ([volume, "/echo", "/always", "/mb", "/mounted"], b"%d.0000" % mib, 0, b""),
        (["10", "MB", "on", volume, unknown, "/echo"], b"%d" % mib, 0,
         told(runner, "unknown switch '%s' ignored" % unknown)),
    ]


def run_native(table, program, fs, base):
    v = Native(base)
    volumes = Volumes(fs, base, table)
    try:
        v.mount()
        fuse = v.add_fuse(volumes)
        wrong = v.wrong_figures()
        table.check("the volumes hold the figures the rows expect", not wrong, repr(wrong))
        if wrong:
            return
        runner = Runner("native", program)
        runner.rows(table, native_query_rows(v) + mask_rows("native", v.room, ROOM[0] // MIB))
        runner.rows(table, native_relative_rows(), cwd=base)
        # Without them (Volumes has said why) the rows over /VOLUMES would
        # find other volumes than they expect.
        if fuse:
            runner.rows(table, native_found_rows(v) + native_plugin_rows(v))
    finally:
        v.unmount()


# ---- Under Wine ---------------------------------------------------------------------------

# The drives: M: with room, holding the folder 'folder' and a volume
# mounted on 'inner'; N: short of 3 MB and more, a network drive to Wine.
M_SIZE, M_INNER = 16 * MIB, 4 * MIB
N_SIZE, N_USED = 8 * MIB, 6 * MIB


def mount_drives(base):
    """Mounts the drives' tmpfs volumes in base: their folders by letter,
    and the mounts in the order made."""
    folders = {"m": os.path.join(base, "m"), "n": os.path.join(base, "n")}
    inner = os.path.join(folders["m"], "inner")
    mounted = []
    for path, size in ((folders["m"], M_SIZE), (inner, M_INNER), (folders["n"], N_SIZE)):
        os.makedirs(path, exist_ok=True)
        mount_tmpfs(path, "size=%d" % size)
        mounted.append(path)
        if path == folders["m"]:
            os.mkdir(os.path.join(path, "folder"))
            os.mkdir(inner)
    with open(os.path.join(folders["n"], "data"), "wb") as f:
        f.write(b"\0" * N_USED)
    return folders, mounted


def wine_query_rows(base):
    """The query over drives M: and N:, and /VOLUMES over the prefix's
    drives (C:, M:, N: and Z:). base: the folder of the drives' mounts, a
    plain folder on drive Z:."""
    z_base, z_m = windows_path(base), windows_path(os.path.join(base, "m"))
    nothing = told("wine", "no volume to check: every mount that /VOLUMES found was left out")
    folder = told("wine", "'m:\\folder' is not a mounted volume: it lies on M:\\")
    return [
        (["10", "MB", "on", "m:", "/echo"], b"16", 0, b""),
        (["10", "MB", "on", "m:", "n:", "/echo", "/always"], b"16\r\n2", 255, b""),
        (["10", "MB", "on", "m:", "n:", "/echo"], b"", 255, b""),
        (["1", "MB", "on", "m:", "n:", "/echo"], b"16\r\n2", 0, b""),
        (["1", "MB", "on", "m:", "n:", "/echo", "/crlf"], b"16\r\n2\r\n", 0, b""),
        (["10", "mb", "N:", "M:\\", "/always"], b"2\r\n16", 255, b""),
        (["1", "b", "on", "n:", "m:", "/echo"], b"2097152\r\n16777216", 0, b""),
        # The short form: the value in bytes, then every drive after it.
        (["3145728", "m:", "n:", "/always"], b"16777216\r\n2097152", 255, b""),
        # A drive with no medium has 0 bytes; a word that is no drive is
        # not read, as a query over one drive never read it.
        (["10", "MB", "on", "m:", "q:", "/echo", "/always"], b"16\r\n0", 255, told("wine", "no drive Q:")),
        (["1", "MB", "on", "m:", "junk", "n:", "/echo"], b"16\r\n2", 0, b""),
        (["1", "MB", "on", "m:", "", "/echo"], b"", 2, told("wine", "'': an empty argument names no drive or path")),
        (["1", "MB", "on", "m:", "junk", "\\\\?\\1:", "/echo"], b"Syntax error in \\\\?\\1:\r\n", 1,
         told("wine", "syntax error in '\\\\?\\1:': a drive is written with its colon")),
        # Without /MOUNTED a drive's path is read by its letter: M:, once.
        (["1", "MB", "m:", "m:\\folder", "m:\\inner", "/echo"], b"16", 0, b""),
        (["1", "b", "on", "m:\\folder"], b"", 0, b""),
        # With it, as the path it is: a folder is not mounted, nor is a path
        # that names nothing; a drive's root and a folder mount are.
        (["1", "b", "on", "m:\\folder", "/MOUNTED"], b"", 2, folder),
        (["1", "b", "on", "n:", "m:\\folder", "/MOUNTED", "/echo"], b"", 2, folder),
        (["1", "b", "on", "m:\\", "n:", "/MOUNTED", "/echo"], b"16777216\r\n2097152", 0, b""),
        (["1", "MB", "on", "m:\\inner", "n:", "/MOUNTED", "/echo"], b"4\r\n2", 0, b""),
        (["1", "b", "m:\\inner", "/MOUNTED", "/echo"], b"4194304", 0, b""),
        (["1", "m:\\folder", "/MOUNTED"], b"", 2, folder),
        (["1", "b", "on", z_base, "/MOUNTED"], b"", 2, besides_wine(
            re.compile(re.escape(told("wine", "'%s' is not a mounted volume: it lies on " % z_base)[:-2]) +
                       rb"[^\r\n]+\r\n"))),
        (["1", "b", "on", z_base], b"", 0, besides_wine(b"")),
        (["1", "b", "on", "z:\\", z_m, "/MOUNTED", "/always"], b"", 0, besides_wine(b"")),
        (["1", "b", "on", "m:", z_m + "\\folder", "/MOUNTED"], b"", 2,
         told("wine", "'%s\\folder' is not a mounted volume: it lies on %s\\" % (z_m, z_m))),
        (["1", "b", "on", "m:\\nothing", "/MOUNTED"], b"", 2, re.compile(rb"Drovek: 'm:\\nothing': [^\r\n]+\r\n")),
        (["1", "b", "on", "m:\\nothing", "n:", "/MOUNTED", "/SKIPMISSING", "/echo"], b"2097152", 0, b""),
        # /VOLUMES: the drives found, by wildcards that ignore case.
        (["1", "MB", "/VOLUMES", "/ONLY:m:*,N:\\", "/echo"], b"16\r\n2", 0, besides_wine(b"")),
        (["3", "MB", "/VOLUMES", "/ONLY:?:\\", "/OMIT:c:\\", "/OMIT:Z:\\", "/always", "/crlf"], b"16\r\n2\r\n", 255,
         besides_wine(b"")),
        (["1", "MB", "n:", "/VOLUMES", "/ONLY:[a-m]:\\", "/OMIT:C:\\", "/echo"], b"2\r\n16", 0, besides_wine(b"")),
        (["1", "MB", "/VOLUMES", "/ONLY:m", "/echo"], b"", 1, besides_wine(nothing)),
        (["1", "MB", "/VOLUMES", "/ONLY:M:\\", "/OMIT:m:\\", "/echo"], b"", 1, besides_wine(nothing)),
        (["1", "MB", "/VOLUMES", "/ONLY:q:\\", "/SKIPMISSING", "/echo"], b"", 0, besides_wine(b"")),
        # /LOCAL leaves the network drive out of those found, not of those
        # named.
        (["1", "MB", "/VOLUMES", "/LOCAL", "/ONLY:?:\\", "/OMIT:c:\\,z:\\", "/echo"], b"16", 0, besides_wine(b"")),
        (["1", "MB", "n:", "/VOLUMES", "/LOCAL", "/ONLY:?:\\", "/OMIT:c:\\,z:\\", "/echo"], b"2\r\n16", 0,
         besides_wine(b"")),
    ]


def wine_plugin_rows():
    """Plugin mode over the drives: /MOUNTED, /SKIPMISSING, /ONLY, /OMIT."""
    m = "16.000 MB free on M:\\ (100.00 %)"
    n = "2.000 MB free on N:\\ (25.00 %)"
    m_item, n_item = "'M:\\'=16777216B;;%s;0;16777216", "'N:\\'=2097152B;;%s;0;8388608"
    return [
        (["m:\\nothing", "n:", "/MOUNTED", "/PLUGIN"],
         plugin("CRITICAL", "m:\\nothing not mounted; 1 other volume OK", [n_item % ""],
                ["CRITICAL: m:\\nothing not mounted", "OK: " + n], "\r\n"), 2, b""),
        (["m:\\nothing", "n:", "/SKIPMISSING", "/PLUGIN"], plugin("OK", n, [n_item % ""], end="\r\n"), 0, b""),
        (["10", "%", "/VOLUMES", "/ONLY:?:\\", "/OMIT:c:\\,z:\\", "/PLUGIN"],
         plugin("OK", "2 volumes OK", [m_item % "1677722:", n_item % "838861:"], ["OK: " + m, "OK: " + n], "\r\n"),
         0, besides_wine(b"")),
        (["/VOLUMES", "/LOCAL", "/ONLY:[mn]:\\", "/PLUGIN"], plugin("OK", m, [m_item % ""], end="\r\n"), 0,
         besides_wine(b"")),
        (["3", "MB", "/VOLUMES", "/ONLY:N:\\", "/ONLY:m:\\", "/PLUGIN"],
         plugin("CRITICAL", n + "; 1 other volume OK", [m_item % "3145728:", n_item % "3145728:"],
                ["OK: " + m, "CRITICAL: " + n], "\r\n"), 2, besides_wine(b"")),
    ]


def check_batch(table, program, base, env):
    """The query in a batch file in cmd.exe: each exit code through IF
    ERRORLEVEL, highest first, and each volume's line through FOR /F."""
    exe = windows_path(program)
    lines = [
        "@ECHO OFF",
        "%s 10 MB on m: n:" % exe,
        "CALL :level",
        "%s 1 MB on m: n:" % exe,
        "CALL :level",
        "%s 1 MB on m: q: n: 2>NUL" % exe,
        "CALL :level",
        "%s 1 b on n: m:\\folder /MOUNTED 2>NUL" % exe,
        "CALL :level",
        "%s 1 MB on m: n: /WARN:5 2>NUL" % exe,
        "CALL :level",
        "%s 1 MB /VOLUMES /ONLY:m:\\ /ONLY:n:\\ 2>NUL" % exe,
        "CALL :level",
        "FOR /F %%%%i IN ('%s 1 MB on m: n: /echo') DO ECHO free %%%%i" % exe,
        "FOR /F %%%%i IN ('%s 1 MB /VOLUMES /ONLY:?:\\ /OMIT:c:\\ /OMIT:z:\\ /echo 2^>NUL') DO ECHO found %%%%i" % exe,
        "GOTO :EOF",
        ":level",
        "IF ERRORLEVEL 255 ECHO not enough& GOTO :EOF",
        "IF ERRORLEVEL 2 ECHO not there& GOTO :EOF",
        "IF ERRORLEVEL 1 ECHO could not tell& GOTO :EOF",
        "ECHO enough",
    ]
    script = os.path.join(base, "volumes.bat")
    with open(script, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    result = Runner("wine", "cmd", env).run(["/c", windows_path(script)])
    expected = (b"not enough\r\nenough\r\nnot enough\r\nnot there\r\ncould not tell\r\nenough\r\n"
                b"free 16\r\nfree 2\r\nfound 16\r\nfound 2\r\n")
    table.check("batch: the query over drives M: and N:", result.out == expected,
                "\n  expected %r\n  got      %r" % (expected, result.out))


def check_wine_hung(table, runner, volumes):
    """A volume whose daemon is stopped, beside the drives, by its \\\\?\\
    path: the run ends with its time limit, unless a volume named before it
    ends it first."""
    hung = volumes.mount([], stopped=True)
    if hung is None:
        return
    try:
        path = "\\\\?\\" + windows_path(hung.path) + "\\"
        late = told("wine", "no answer about '%s' within 3 s" % path)
        rows = [
            (["1", "MB", "on", "m:", path, "n:", "/echo", "/TIMEOUT:3"], b"", 1, late),
            (["1", "MB", "on", path, "m:\\folder", "/MOUNTED", "/TIMEOUT:3"], b"", 1, late),
            (["1", "MB", "on", "m:\\folder", path, "/MOUNTED", "/TIMEOUT:3"], b"", 2,
             told("wine", "'m:\\folder' is not a mounted volume: it lies on M:\\")),
        ]
        runner.rows(table, rows, volumes=[hung])
    finally:
        hung.tear_down()


def start_prefix(prefix, folders):
    """Makes the prefix with drive N: marked a network drive in Wine's
    registry, which its mount manager reads as it starts, and starts its
    server with the drives linked; False when Wine made no prefix."""
    wine_quietly(["wine", "cmd", "/c", "exit"], prefix)
    wine_quietly(["wine", "reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", "n:", "/t", "REG_SZ", "/d", "network",
                  "/f"], prefix)
    return start_drive_prefix(prefix, {"m": folders["m"], "n": folders["n"]}, "-p30")


def run_wine(table, program, fs, base):
    folders, mounted = mount_drives(base)
    prefix = os.path.join(base, "prefix")
    started = False
    try:
        figures = [os.statvfs(path) for path in mounted]
        got = [(f.f_bavail * f.f_frsize, f.f_blocks * f.f_frsize) for f in figures]
        expected = [(M_SIZE, M_SIZE), (M_INNER, M_INNER), (N_SIZE - N_USED, N_SIZE)]
        table.check("the drives hold the figures the rows expect", got == expected, repr(got))
        started = start_prefix(prefix, folders)
        if not started:
            table.check("a Wine prefix of the run's own", False, "wine made no prefix")
            return
        runner = Runner("wine", program, wine_env(prefix))
        runner.rows(table, wine_query_rows(base) + wine_plugin_rows() + mask_rows("wine", "m:", M_SIZE // MIB))
        check_batch(table, program, base, runner.env)
        check_wine_hung(table, runner, Volumes(fs, base, table))
    finally:
        if started:
            stop_drive_prefix(prefix)
        for path in reversed(mounted):
            detach(path)


def main():
    parser = runner_arguments()
    parser.add_argument("--fs", help="the drovekfs program; without it the rows of drovekfs volumes are skipped")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    fs = os.path.abspath(options.fs) if options.fs else None
    table = Rows()
    if not in_private_mounts():
        table.skip("everything: no mount namespace can be made here (unshare -m; root is needed)")
        return table.verdict()
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    # Mount points as the mount table names them: no link on the way.
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-volumes-"))
    try:
        if options.runner == "native":
            run_native(table, program, fs, base)
        else:
            run_wine(table, program, fs, base)
    finally:
        left = mounts_under(base)
        table.check("every mount of the rows is gone", not left, " ".join(left))
        if not left:
            shutil.rmtree(base, ignore_errors=True)
    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
