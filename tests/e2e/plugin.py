#!/usr/bin/env python3
"""Percent thresholds and plugin mode, run against the real program.

    plugin.py --native path/to/drovek [--fs path/to/drovekfs]
    plugin.py --wine path/to/Drovek.exe [--fs path/to/drovekfs]

Rows run against the tmpfs of known size that common.py mounts (root is
needed), and against drovekfs volumes that refuse, stop or answer slowly
(tests/fuse/drovekfs.c). Every answer's performance data is read back with
the Monitoring Plugins library's own parser (Monitoring::Plugin::Performance,
through perfdata.pl), whose state must be the exit code. Under Wine the
tmpfs is also drive M:, and a batch file in cmd.exe writes the percent sign
as batch files must, '%%'.

Where nothing can be mounted, the run ends with code 77 (skipped).
"""
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

from common import (FREE, FS_FREE, MARGIN, SIZE, Rows, Volumes, boot_wine, command_of, help_command, line,
                    link_drive_m, mount_volumes, refusal, run_to_end, runner_arguments, time_limit_of, unmount,
                    volume_row, windows_path)


PARSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "perfdata.pl")

FS_SIZE = 25600 * 4096


def answer(runner, state, text, label, free, warn, crit, size):
    """A plugin's one line, its performance data exact."""
    data = "'%s'=%dB;%s;%s;0;%d" % (label.replace("'", "''"), free, warn, crit, size)
    return line(runner, "DISK %s - %s | %s" % (state, text, data))


def unknown(runner, reason):
    return line(runner, "DISK UNKNOWN - " + reason)


TEXT = "63.000 MB free on %s (98.44 %%)"


def query_rows(runner, query):
    """(arguments, standard output, exit code) against the tmpfs: 66060288
    bytes free of 67108864 (98.44 %), asked for by query in the query
    syntax."""
    text = TEXT
    return [
        # The query syntax's percentages, on the exact boundary too.
        (["98", "%", "on", query, "/echo"], b"98.44", 0),
        (["98.4375", "pct", "on", query, "/echo"], b"98.44", 0),  # exactly free
        (["98.4376", "PCT", query, "/always", "/int"], b"99", 255),
        (["98.5%", query, "/always"], b"98.44", 255),
        (["98%", "on", query, "/echo", "/crlf"], line(runner, "98.44"), 0),
        # Plugin answers.
        (["60", "MB", "on", query, "/plugin"],
         answer(runner, "OK", text % query, query, FREE, "", "62914560:", SIZE), 0),
        (["60", "MB", "on", query, "/plugin", "/warn:64"],
         answer(runner, "WARNING", text % query, query, FREE, "67108864:", "62914560:", SIZE), 1),
        (["99", "%", "on", query, "/plugin", "/warn:99.5%"],
         answer(runner, "CRITICAL", text % query, query, FREE, "66773320:", "66437776:", SIZE), 2),
        (["98%", query, "/PLUGIN", "/WARN:99PCT"],
         answer(runner, "WARNING", text % query, query, FREE, "66437776:", "65766687:", SIZE), 1),
        (["98.4375", "%", "on", query, "-plugin", "/warn:63MB"],
         answer(runner, "OK", text % query, query, FREE, "66060288:", "66060288:", SIZE), 0),
        (["1", "kilo", query, "/plugin"],
         unknown(runner, "cannot read the query '1 kilo %s'; '%s' shows the help" % (query, help_command(runner))), 3),
        (["1", "b", "on", query, "/plugin", "/warn:"],
         unknown(runner, "cannot read the warning threshold '/WARN:'; '%s' shows the help" % help_command(runner)), 3),
    ]


def path_rows(runner, query, path):
    """Rows that name the tmpfs by path: in the argument syntax, and
    paths on it that do not exist."""
    text = TEXT
    return [
        ([path, "/plugin"], answer(runner, "OK", text % path, path, FREE, "", "", SIZE), 0),
        ([path, "/plugin", "/all", "/crlf", "/q"], answer(runner, "OK", text % path, path, FREE, "", "", SIZE), 0),
        # No answer: UNKNOWN, whatever the threshold.
        ([path + "x", "/plugin"], unknown(runner, "'%sx' was not found" % path), 3),
        (["1", "b", "on", query + "x", "/plugin"], unknown(runner, "'%sx' was not found" % query), 3),
        (["/plugin"], unknown(runner, "nothing to answer: no drive, path or query was given; "
                                      "'%s' shows the help" % help_command(runner)), 3),
        (["/plugin", "/?"], unknown(runner, "the help was asked for; it is shown without /PLUGIN"), 3),
    ]


def parsed(lines):
    """The performance data of plugin lines as the library reads them: for
    each line, its items as lists of fields (label, value, unit, warning,
    critical, min, max, the library's state)."""
    done = subprocess.run(["perl", PARSER], input=b"".join(lines), stdout=subprocess.PIPE, check=True)
    return [item.split("\t") for item in done.stdout.decode().splitlines()]


def check_with_library(table, answered):
    """answered: (name, line, exit code) of each run that answered. The
    library finds one item in each line, in bytes, from 0, whose state is
    the exit code."""
    if subprocess.run(["perl", "-MMonitoring::Plugin::Performance", "-e", "1"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        table.skip("the library's parser: no Monitoring::Plugin::Performance (libmonitoring-plugin-perl)")
        return
    items = parsed([out for _, out, _ in answered])
    table.check("the library reads one item from each answer", len(items) == len(answered),
                "%d items from %d lines" % (len(items), len(answered)))
    for (name, out, code), item in zip(answered, items):
        value = re.search(rb"=(\d+)B;", out).group(1).decode()
        ok = len(item) == 8 and item[1] == value and item[2] == "B" and item[5] == "0" and item[7] == str(code)
        table.check("the library reads " + name, ok, "fields %r for %r" % (item, out))


def run_rows(table, runner, program, rows, answered, cwd=None):
    for args, out, code in rows:
        name = " ".join(args)
        result = run_to_end(command_of(runner, program, args), time_limit_of(args) + MARGIN[runner], cwd=cwd)
        table.expect(name, result, code, out)
        if code in (0, 1, 2) and any(arg.lower() in ("/plugin", "-plugin") for arg in args):
            answered.append((name, result.out, result.code))


# drovekfs volumes: the options, the arguments ({path}, {query} filled in),
# whether the daemon is stopped, and what is expected: the exit code and
# standard output, or None for an UNKNOWN line that is the diagnostic.
def volume_rows(runner):
    figures = "25.000 MB free on {path} (25.00 %)"
    rows = [
        (["--statfs=slow"], ["{path}", "/plugin", "/TIMEOUT:5"], False,
         (0, "OK", figures, "{path}", "", "")),
        (["--statfs=slow"], ["20", "%", "on", "{query}", "/plugin", "/warn:30%"], False,
         (1, "WARNING", "25.000 MB free on {query} (25.00 %)", "{query}", "31457280:", "20971520:")),
        (["--statfs=eio"], ["{path}", "/plugin"], False, None),
        (["--statfs=eio"], ["1", "b", "on", "{query}", "/plugin"], False, None),
        ([], ["{path}", "/plugin", "/TIMEOUT:2"], True, None),
        ([], ["1", "%", "on", "{query}", "/plugin", "/TIMEOUT:2"], True, None),
    ]
    if runner == "native":
        # A question the daemon has read and never answers holds the asker
        # in an uninterruptible wait; under Wine it would hold the process.
        rows.append((["--statfs=block"], ["1", "GB", "on", "{query}", "/plugin", "/TIMEOUT:2"], False, None))
    return rows


def check_volumes(table, volumes, runner, program, answered):
    for options, args, stopped, expected in volume_rows(runner):
        def check(volume, names, filled_args, result, options=options, args=args, expected=expected):
            name = "drovekfs (%s%s): %s" % (" ".join(options), " stopped" if stopped else "", " ".join(filled_args))
            if expected is not None:
                code, state, text, label, warn, crit = expected
                out = answer(runner, state, text.format(**names), label.format(**names), FS_FREE, warn, crit,
                             FS_SIZE)
                table.expect(name, result, code, out, b"")
                answered.append((name, result.out, result.code))
                return
            subject = names["path"] if args[0] == "{path}" else names["query"]
            if "eio" in " ".join(options) and runner == "wine":
                # Wine reports a statfs that fails with EIO as a drive that
                # is not ready: no figures all the same.
                table.expect(name, result, 3, re.compile(rb"DISK UNKNOWN - [^\r\n]+\r\n"))
                return
            if "eio" in " ".join(options):
                told = refusal(runner, subject, errno.EIO)
            else:
                told = line(runner, "Drovek: no answer about '%s' within %d s" % (subject, time_limit_of(args)))
            # The UNKNOWN line is the diagnostic, after 'DISK UNKNOWN - '.
            if isinstance(told, bytes):
                out = b"DISK UNKNOWN - " + told[len(b"Drovek: "):]
            else:
                out = re.compile(b"DISK UNKNOWN - " + told.pattern[len(re.escape(b"Drovek: ")):])
            table.expect(name, result, 3, out, told)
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
                b"DISK WARNING - 63.000 MB free on m: (98.44 %) | 'm:'=66060288B;66437776:;62914560:;0;67108864\r\n"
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
        mount, inner = mount_volumes(base)
        if mount is None:
            table.skip("tmpfs rows: mounting a tmpfs was refused (root is needed)")
        else:
            path = mount if runner == "native" else windows_path(mount)
            query = mount if runner == "native" else "\\\\?\\" + windows_path(mount) + "\\"
            run_rows(table, runner, program, query_rows(runner, query) + path_rows(runner, query, path), answered)
            if runner == "wine":
                link = link_drive_m(mount)
                run_rows(table, runner, program, query_rows(runner, "M:"), answered)
                check_batch(table, program, base)
        volumes = Volumes(fs, base, table)
        check_volumes(table, volumes, runner, program, answered)
        check_with_library(table, answered)
    finally:
        if link:
            os.remove(link)
        unmount(mount, inner)
        shutil.rmtree(base, ignore_errors=True)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
