#!/usr/bin/env python3
"""Percent thresholds and plugin mode, run against the real program.

    plugin.py --native path/to/drovek [--fs path/to/drovekfs]
    plugin.py --wine path/to/Drovek.exe [--fs path/to/drovekfs]

Rows run against the tmpfs of known size and inode count that common.py
mounts (root is needed), and against drovekfs volumes that refuse, stop or
answer slowly (tests/fuse/drovekfs.c). An answer names its volume by the
root: natively the mount point, with the free inodes in its text and an
inode item in its performance data; under Wine the volume path that
GetVolumePathNameW gives ('M:\\', or the Z: path of the mount point with its
backslash), without inodes. A volume without figures is an UNKNOWN line that
names the path as given, with nothing on standard error. Every answer's
performance data is read back with the Monitoring Plugins library's own
parser (Monitoring::Plugin::Performance, through perfdata.pl): each item as
written, and the worst of their states the exit code. Under Wine the tmpfs is
also drive M:, and a batch file in cmd.exe writes the percent sign as batch
files must, '%%'.

Where nothing can be mounted, the run ends with code 77 (skipped).
"""
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

from common import (FREE, FS_FREE, FS_INODES, MARGIN, SIZE, Rows, Volumes, boot_wine, command_of, help_command,
                    line, link_drive_m, mount_volumes, run_to_end, runner_arguments, time_limit_of, unmount,
                    volume_row, windows_path)


PARSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "perfdata.pl")

FS_SIZE = 25600 * 4096

# The tmpfs's inodes (common.mount_volumes): 1000, of which its contents
# take 4.
INODES = 1000
FREE_INODES = 996


class Measured:
    """How an answer names a measured volume and what it says of it: its
    root, its free share, and its free and total inodes with their share
    as written, or None where none are counted (always under Wine)."""

    def __init__(self, label, free, size, share, inodes=None):
        self.label = label
        self.free = free
        self.size = size
        self.share = share
        self.inodes = inodes


def tmpfs_volume(runner, label):
    inodes = (FREE_INODES, INODES, "99.60") if runner == "native" else None
    return Measured(label, FREE, SIZE, "98.44", inodes)


def drovekfs_volume(runner, label):
    inodes = FS_INODES + ("99.80",) if runner == "native" else None
    return Measured(label, FS_FREE, FS_SIZE, "25.00", inodes)


def root_label(runner, mount):
    """The root an answer names a volume by when it was reached through a
    path on it: natively the mount point; under Wine the volume path that
    GetVolumePathNameW gives for the mount point's Z: path, its backslash
    last."""
    return mount if runner == "native" else windows_path(mount) + "\\"


def answer(runner, state, volume, amount, warn, crit):
    """A plugin's one line about one volume, its performance data exact:
    the free bytes with their thresholds, and where inodes are counted the
    free inodes without any."""
    label = volume.label
    quoted = label.replace("'", "''")
    text = "%s free on %s (%s %%" % (amount, label, volume.share)
    data = "'%s'=%dB;%s;%s;0;%d" % (quoted, volume.free, warn, crit, volume.size)
    if volume.inodes is not None:
        free_inodes, inodes, share = volume.inodes
        text += ", inodes %s %%" % share
        data += " '%s inodes'=%d;;;0;%d" % (quoted, free_inodes, inodes)
    return line(runner, "DISK %s - %s) | %s" % (state, text, data))


def unknown(runner, reason):
    return line(runner, "DISK UNKNOWN - " + reason)


def told(runner, reason):
    """The diagnostic that goes with an UNKNOWN line whose run could not
    start: the reason again, after 'Drovek: '."""
    return line(runner, "Drovek: " + reason)


def query_rows(runner, query, volume):
    """(arguments, standard output, exit code, standard error) against the
    tmpfs: 66060288 bytes free of 67108864 (98.44 %), asked for by query in
    the query syntax, its answers about volume."""
    amount = "63.000 MB"
    help_named = help_command(runner)
    cannot_read_query = "cannot read the query '1 kilo %s'; '%s' shows the help" % (query, help_named)
    return [
        # The query syntax's percentages, on the exact boundary too.
        (["98", "%", "on", query, "/echo"], b"98.44", 0, b""),
        (["98.4375", "pct", "on", query, "/echo"], b"98.44", 0, b""),  # exactly free
        (["98.4376", "PCT", query, "/always", "/int"], b"99", 255, b""),
        (["98.5%", query, "/always"], b"98.44", 255, b""),
        (["98%", "on", query, "/echo", "/crlf"], line(runner, "98.44"), 0, b""),
        # Plugin answers.
        (["60", "MB", "on", query, "/plugin"],
         answer(runner, "OK", volume, amount, "", "62914560:"), 0, b""),
        (["60", "MB", "on", query, "/plugin", "/warn:64"],
         answer(runner, "WARNING", volume, amount, "67108864:", "62914560:"), 1, b""),
        (["99", "%", "on", query, "/plugin", "/warn:99.5%"],
         answer(runner, "CRITICAL", volume, amount, "66773320:", "66437776:"), 2, b""),
        (["98%", query, "/PLUGIN", "/WARN:99PCT"],
         answer(runner, "WARNING", volume, amount, "66437776:", "65766687:"), 1, b""),
        (["98.4375", "%", "on", query, "-plugin", "/warn:63MB"],
         answer(runner, "OK", volume, amount, "66060288:", "66060288:"), 0, b""),
        (["1", "kilo", query, "/plugin"], unknown(runner, cannot_read_query), 3, told(runner, cannot_read_query)),
        # A threshold that cannot be read ends the run before any volume
        # is asked: the switch named in capitals, its value as given.
        (["1", "b", "on", query, "/plugin", "/warn:"],
         unknown(runner, "cannot read '/WARN:'"), 3, told(runner, "cannot read '/WARN:'")),
        (["1", "b", "on", query, "/plugin", "/warn:5q"],
         unknown(runner, "cannot read '/WARN:5q'"), 3, told(runner, "cannot read '/WARN:5q'")),
    ]


def path_rows(runner, query, path, volume):
    """Rows that name the tmpfs by path: in the argument syntax, and
    paths on it that do not exist."""
    amount = "63.000 MB"
    nothing = "nothing to answer: no drive, path or query was given; '%s' shows the help" % help_command(runner)
    return [
        ([path, "/plugin"], answer(runner, "OK", volume, amount, "", ""), 0, b""),
        ([path, "/plugin", "/all", "/crlf", "/q"], answer(runner, "OK", volume, amount, "", ""), 0, b""),
        # No answer: UNKNOWN, whatever the threshold, under the path as
        # given, and nothing on standard error.
        ([path + "x", "/plugin"], unknown(runner, "'%sx' was not found" % path), 3, b""),
        (["1", "b", "on", query + "x", "/plugin"], unknown(runner, "'%sx' was not found" % query), 3, b""),
        (["/plugin"], unknown(runner, nothing), 3, told(runner, nothing)),
        (["/plugin", "/?"], unknown(runner, "the help was asked for; it is shown without /PLUGIN"), 3, b""),
    ]


def parsed(first_line):
    """The performance data of a plugin's first line as the library reads
    it: its items as lists of fields (label, value, unit, warning, critical,
    min, max, the library's state), all texts; ['unparsed'] when it reads
    none."""
    done = subprocess.run(["perl", PARSER], input=first_line, stdout=subprocess.PIPE, check=True)
    return [item.split("\t") for item in done.stdout.decode().splitlines()]


# An item of the performance data as the program writes it: the quoted
# label, the value, its unit, the thresholds, 0 and the maximum.
ITEM = re.compile(rb"'((?:[^']|'')*)'=(\d+)(B?);([^; ]*);([^; ]*);0;(\d+)")


def written_items(first_line):
    """The items the line holds as written, as the library's fields less
    its state; None when its performance data is not such items, one blank
    between each two."""
    data = first_line.rstrip(b"\r\n").split(b" | ", 1)
    if len(data) != 2:
        return None
    found = list(ITEM.finditer(data[1]))
    if b" ".join(item.group(0) for item in found) != data[1]:
        return None
    return [[label.replace(b"''", b"'").decode(), value.decode(), unit.decode(), warn.decode(), crit.decode(), "0",
             maximum.decode()] for label, value, unit, warn, crit, maximum in (item.groups() for item in found)]


def library_mismatch(runner, out, code):
    """What the library reads otherwise than the answer's first line says,
    or None: each item as written, first the free bytes in B, then natively
    the free inodes without a unit under the same label and ' inodes', and
    the worst of their states the exit code."""
    first_line = out.split(b"\n")[0] + b"\n"
    items = parsed(first_line)
    written = written_items(first_line)
    count = 2 if runner == "native" else 1
    if written is None or len(written) != count:
        return "the line does not hold %d items as the program writes them" % count
    if [item[:7] for item in items] != written or any(len(item) != 8 for item in items):
        return "the library reads items other than those written, %r" % written
    if written[0][2] != "B":
        return "the first item is not in bytes"
    if count == 2 and (written[1][0] != written[0][0] + " inodes" or written[1][2] != ""):
        return "the second item is not the volume's inodes"
    if max(int(item[7]) for item in items) != code:
        return "the library's state is not the exit code %d" % code
    return None


def check_with_library(table, runner, answered):
    """answered: (name, output, exit code) of each run that answered; the
    library must read each line's performance data as written."""
    if subprocess.run(["perl", "-MMonitoring::Plugin::Performance", "-e", "1"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        table.skip("the library's parser: no Monitoring::Plugin::Performance (libmonitoring-plugin-perl)")
        return
    for name, out, code in answered:
        wrong = library_mismatch(runner, out, code)
        table.check("the library reads " + name, wrong is None,
                    "%s: items %r for %r" % (wrong, parsed(out.split(b"\n")[0] + b"\n"), out))


def run_rows(table, runner, program, rows, answered, cwd=None):
    for args, out, code, err in rows:
        name = " ".join(args)
        result = run_to_end(command_of(runner, program, args), time_limit_of(args) + MARGIN[runner], cwd=cwd)
        table.expect(name, result, code, out, err)
        if code in (0, 1, 2) and any(arg.lower() in ("/plugin", "-plugin") for arg in args):
            answered.append((name, result.out, result.code))


# drovekfs volumes: the options, the arguments ({path}, {query} filled in),
# whether the daemon is stopped, and what is expected: an answer's exit
# code, state and thresholds, or the reason of the UNKNOWN line that names
# the path as given.
def volume_rows(runner):
    # Wine reports a statfs that fails with EIO as a drive that is not
    # ready, in its own words: no figures all the same.
    refused = os.strerror(errno.EIO) if runner == "native" else "Not ready"
    rows = [
        (["--statfs=slow"], ["{path}", "/plugin", "/TIMEOUT:5"], False, (0, "OK", "", "")),
        (["--statfs=slow"], ["20", "%", "on", "{query}", "/plugin", "/warn:30%"], False,
         (1, "WARNING", "31457280:", "20971520:")),
        (["--statfs=eio"], ["{path}", "/plugin"], False, refused),
        (["--statfs=eio"], ["1", "b", "on", "{query}", "/plugin"], False, refused),
        ([], ["{path}", "/plugin", "/TIMEOUT:2"], True, "no answer within 2 s"),
        ([], ["1", "%", "on", "{query}", "/plugin", "/TIMEOUT:2"], True, "no answer within 2 s"),
    ]
    if runner == "native":
        # A question the daemon has read and never answers holds the asker
        # in an uninterruptible wait; under Wine it would hold the process.
        rows.append((["--statfs=block"], ["1", "GB", "on", "{query}", "/plugin", "/TIMEOUT:2"], False,
                     "no answer within 2 s"))
    return rows


def check_volumes(table, volumes, runner, program, answered):
    for options, args, stopped, expected in volume_rows(runner):
        def check(volume, names, filled_args, result, options=options, args=args, expected=expected):
            name = "drovekfs (%s%s): %s" % (" ".join(options), " stopped" if stopped else "", " ".join(filled_args))
            if isinstance(expected, str):
                subject = names["path"] if "{path}" in args else names["query"]
                table.expect(name, result, 3, unknown(runner, "'%s' %s" % (subject, expected)), b"")
                return
            code, state, warn, crit = expected
            measured = drovekfs_volume(runner, root_label(runner, volume.path))
            table.expect(name, result, code, answer(runner, state, measured, "25.000 MB", warn, crit), b"")
            answered.append((name, result.out, result.code))
        volume_row(volumes, runner, program, options, args, check, stopped)


def check_batch(table, program, base):
    """A batch file in Wine's cmd.exe: '%%' is the percent sign, glued or
    not, in a query, in a FOR /F capture and in /WARN."""
    exe = windows_path(os.path.abspath(program))
    lines = [
        "@ECHO OFF",
        "%s 98 %%%% on m:" % exe,
        "ECHO level %ERRORLEVEL%",
        "%s 99%%%% m:" % exe,
        "ECHO level %ERRORLEVEL%",
        "FOR /F \"tokens=*\" %%%%i in ('%s 50 %%%% on m: /echo') DO SET PF=%%%%i" % exe,
        "ECHO [%PF%]",
        "%s 60 MB on m: /plugin /warn:99%%%%" % exe,
        "ECHO level %ERRORLEVEL%",
    ]
    script = os.path.join(base, "percent.bat")
    with open(script, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    result = run_to_end(["wine", "cmd", "/c", windows_path(script)], 4 * MARGIN["wine"])
    expected = (b"level 0\r\nlevel 255\r\n[98.44]\r\n"
                b"DISK WARNING - 63.000 MB free on M:\\ (98.44 %) | 'M:\\'=66060288B;66437776:;62914560:;0;67108864\r\n"
                b"level 1\r\n")
    table.check("batch: %% in queries", result.out == expected, "got %r" % result.out)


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
    answered = []
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-plugin-"))
    mount = inner = link = None
    try:
        mount, inner = mount_volumes(base, inodes=INODES)
        if mount is None:
            table.skip("tmpfs rows: mounting a tmpfs was refused (root is needed)")
        else:
            figures = os.statvfs(mount)
            table.check("the tmpfs has %d of %d inodes free" % (FREE_INODES, INODES),
                        (figures.f_ffree, figures.f_files) == (FREE_INODES, INODES),
                        "f_ffree %d, f_files %d" % (figures.f_ffree, figures.f_files))
            path = mount if runner == "native" else windows_path(mount)
            query = mount if runner == "native" else "\\\\?\\" + windows_path(mount) + "\\"
            volume = tmpfs_volume(runner, root_label(runner, mount))
            run_rows(table, runner, program,
                     query_rows(runner, query, volume) + path_rows(runner, query, path, volume), answered)
            if runner == "wine":
                link = link_drive_m(mount)
                run_rows(table, runner, program, query_rows(runner, "M:", tmpfs_volume(runner, "M:\\")), answered)
                check_batch(table, program, base)
        volumes = Volumes(fs, base, table)
        check_volumes(table, volumes, runner, program, answered)
        check_with_library(table, runner, answered)
    finally:
        if link:
            os.remove(link)
        unmount(mount, inner)
        shutil.rmtree(base, ignore_errors=True)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
