#!/usr/bin/env python3
"""End-to-end tables run against the real program.

    run.py --native path/to/drovek
    run.py --wine path/to/Drovek.exe

Each row is a command line, the exact bytes expected on standard output and
the exit code. Volume rows run against a tmpfs of known size mounted under
a temporary directory (root is needed to mount; without it those rows are
skipped with a message, and the run ends with 77). Under Wine the mount is
also drive M:, and batch files run in Wine's cmd.exe as users run them,
the help's own example among them.

Where DROVEK_CI is set (.ci/run sets it), nothing may be skipped: a row
that cannot run here fails the run.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from common import (FREE, INNER, SIZE, TIMEOUT, Table, boot_wine, example_batch, help_command, line_end,
                    link_drive_m, mount_volumes, on_system, run_captured, runner_arguments, shown, unmount,
                    usage_text, windows_path)


def run_program(runner, program, args, cwd=None, timeout=TIMEOUT, rerun=True):
    code, out, _ = run_captured(runner, program, args, cwd, timeout, rerun)
    return code, out


def common_rows(runner):
    """Rows that need no particular volume. Natively a drive that is no
    drive specification is a path relative to the current directory."""
    # Every word after the unit is a drive, and each is drive C: by its letter.
    many = ["1", "b", "c:"] + ["c:%d" % i for i in range(4, 32)]
    fred = (b"", 2) if runner == "native" else (b"Syntax error in fred\r\n", 1)
    return [
        (["/VER"], b"1.07", 0),
        (["/CRLF", "/VER"], b"1.07\r\r\n", 0),
        (["/VER", "/CRLF"], b"1.07", 0),
        (["-q", "-ver"], b"1.07", 0),
        (many, b"Too many parameters: use Drovek /? for help\r\n", 1),
        (["/q"] + many, b"", 1),
        (many[:30], b"", 0),
        (["100", "MB", "fred", "/echo"],) + fred,
        (["100", "MB", "fred"], b"", fred[1]),
        (["100", "MB", "\\\\?\\1:", "/echo", "/q"], b"", 1),
        (["100", "MB", "1:", "/echo", "/always"], b"0", 255),
        (["1", "b", "q:", "/always", "/crlf"], b"0\r\n", 255),
        (["0", "b", "on", "q:", "/echo"], b"0", 0),
        (["q:\\nowhere", "/crlf"], b"", 2),
        (["q:\\nowhere", "/all", "/debug", "/q"], None, 2),
    ]


def check_help(table, runner, program):
    """The help listed without a keyboard: 154 lines, the first a bar; each
    line after the bar ends CR CR LF from Drovek.exe, LF natively. Drovek.exe
    lists it for --help and no argument too; drovek writes its usage for
    --help, and with no argument has nothing to answer. Returns the
    listing."""
    code, out = run_program(runner, program, ["/?"])
    lines = out.split(line_end(runner))
    cr = b"" if runner == "native" else b"\r"
    table.check("help exit code", code == 0, "exit %s" % code)
    table.check("help line count", len(lines) == 155 and lines[-1] == b"", "%d lines" % len(lines))
    table.check("help bar", len(lines[0]) == 79 and lines[0].startswith(b"           Drovek v1.07"),
                repr(lines[0]))
    table.check("help line ends", all(line.endswith(cr) and b"\r" not in line[:-1] for line in lines[1:-1])
                and (runner != "native" or b"\r" not in out), "CR CR LF expected" if cr else "LF alone expected")
    table.check("help line 11", lines[11] ==
                b" Drovek.exe val [B|Kb|Mb|Gb|Tb|Pb] [free|on|in|drive] x:[\\path] [switches]" + cr, repr(lines[11]))
    same = [["-h"], ["/H"], ["//Help"]] + ([] if runner == "native" else [[], ["--help"]])
    for args in same:
        table.check("help for " + (" ".join(args) or "no argument"), run_program(runner, program, args) == (0, out))
    if runner == "native":
        got = run_captured(runner, program, ["--help"])
        table.check("usage for --help", got == (0, usage_text(), b""), repr((got[0], got[1][:80], got[2])))
    # In place of an answer to a line that cannot be read: exit code 1, and
    # where standard output is no console, one line on standard error
    # instead of the help.
    end = line_end(runner)
    instead = [
        (["100", "kilo", "c:"], b"cannot read the query '100 kilo c:'"),
        (["100", "GiGB", "on", "d:"], b"cannot read the query '100 GiGB d:'"),
        (["100", "MB", "\\\\?\\"], b"cannot read the query '100 MB \\\\?\\'"),
        (["/ECHO", "/Q"], b"nothing to answer: no drive, path or query was given"),
    ] + ([([], b"nothing to answer: no drive, path or query was given")] if runner == "native" else [])
    for args, reason in instead:
        got = run_captured(runner, program, args)
        told = b"Drovek: " + reason + b"; '" + help_command(runner).encode() + b"' shows the help" + end
        table.check("help instead for " + (" ".join(args) or "no argument"), got == (1, b"", told), repr(got))
    return out


def check_trace_errors(table, runner, program):
    """The trace's last-error lines carry the system's own code for a path
    that does not exist: before the question none, after it ENOENT natively,
    file or path not found (2 or 3) on Windows."""
    if runner == "native":
        rows = [("/drovek-nowhere", 2), ("/drovek-nowhere/deeper", 2)]
    else:
        rows = [("C:\\drovek-nowhere", 2), ("C:\\drovek-nowhere\\deeper", 3)]
    for path, error in rows:
        code, out, _ = run_captured(runner, program, [path, "/debug"])
        expected = on_system(runner, b"DEBUG: PRE Win error 0\r\nDEBUG: POST - Win error %d\r\n" % error)
        table.check("trace of the missing %s" % path, code == 2 and out.endswith(expected),
                    "exit %s, %r" % (code, shown(out[-120:])))


def check_gnu_version(table, runner, program):
    """--version as GNU tools give it, in the system's own line ends; /VER
    stays bare."""
    end = b"\n" if runner == "native" else b"\r\n"
    expected = end.join([b"drovek 1.07", b"Copyright (C) 2026 Drovek developers",
                         b"License MIT <https://opensource.org/license/mit>: free to use, change and share, "
                         b"with NO WARRANTY.", b""])
    for args in (["--version"], ["/crlf", "--version"]):
        table.row(runner, program, args, expected, 0)


def report_rows(mount, inner):
    """The report on the tmpfs, from its exact figures."""
    m = [mount]
    return [
        (m, b"66060288", 0),
        (m + ["/SIZE"], b"67108864", 0),
        (m + ["/USED"], b"1048576", 0),
        (m + ["/COMMA"], b"66,060,288", 0),
        (m + ["/KB"], b"64512.0000", 0),
        (m + ["/KB", "/COMMA"], b"64,512.00", 0),
        (m + ["/MB"], b"63.0000", 0),
        (m + ["/MB", "/COMMA"], b"63.00", 0),
        (m + ["/GB"], b"0.0615", 0),
        (m + ["/GB", "/COMMA"], b"0.06152", 0),
        (m + ["/TB"], b"0.0001", 0),
        (m + ["/TB", "/COMMA"], b"0.00006", 0),
        (m + ["/SIZE", "/KB"], b"65536.0000", 0),
        (m + ["/PF"], b"98.44", 0),
        (m + ["/PF", "/INT"], b"99", 0),
        (m + ["/PU"], b"1.56", 0),
        (m + ["/PU", "/INT"], b"2", 0),
        (m + ["/ALL"], b"66060288,1048576,67108864,98.44", 0),
        (m + ["/ALL", "/INT"], b"66060288,1048576,67108864,99", 0),
        (m + ["/ALL", "/COMMA"], b'"66,060,288","1,048,576","67,108,864","98.44"', 0),
        (m + ["/ALL", "/CRLF"], b"66060288,1048576,67108864,98.44\r\n", 0),
        (m + ["/Q", "/CRLF"], b"\r\n", 0),
        (m + ["/PF", "/PU"], b"98.44", 0),
        (m + ["/PU", "/ALL"], b"1.56", 0),
        # A mount point named without a trailing separator reports its own
        # volume, free space and size alike.
        ([inner, "/ALL"], b"16777216,0,16777216,100.00", 0),
        ([inner + ("\\" if "\\" in inner else "/"), "/ALL"], b"16777216,0,16777216,100.00", 0),
        ([inner + "x", "/ALL"], b"", 2),
    ]


def query_rows(drive):
    """The query syntax against the tmpfs, asked for by drive or by path:
    the echo shows a drive's GiB rounded to three places, and every answer
    holds the exact free bytes against the bytes asked for."""
    return [
        (["66060288", "b", "on", drive, "/echo"], b"66060288", 0),
        (["66060289", "b", "on", drive, "/echo"], b"", 255),
        (["66060289", "b", "on", drive, "/always", "/crlf"], b"66060288\r\n", 255),
        (["63", "MB", "on", drive, "/echo"], b"63", 0),
        (["63.5", "mb", "free", "on", "drive", drive, "/always"], b"63", 255),
        (["64512", "Kb", "ON", drive, "/echo"], b"64512", 0),
        (["0.0615", "GB", "in", drive, "/echo"], b"0.062", 0),
        (["0.062", "GB", "in", drive, "/echo", "/q"], b"", 255),
        (["0.062", "GB", "in", drive, "/always"], b"0.062", 255),
    ]


HOSTILE_TIMEOUT = 20


def hostile_rows(name, mount):
    """Command lines built to break things: each ends within its time limit
    with the exit code and bytes of an ordinary run."""
    too_many = b"Too many parameters: use Drovek /? for help\r\n"
    high_bytes = os.fsdecode(bytes(range(128, 256)))
    rows = [
        (["a" * 10000], b"", 2),
        (["1" * 10000, "b", "q:", "/always"], b"0", 255),
        (["-" + "x" * 10000, "q:"], b"", 2),
        (["1", "b", "c:"] + ["x"] * 1997, too_many, 1),
        (["/echo"] * 1999 + ["q:"], b"", 2),
        ([high_bytes], b"", 2),
        (["100", "MB", os.fsdecode(b"\xe9:"), "/always"], b"0", 255),
        ([""], b"", 2),
        (["", "MB", "c:"], b"", 1),
        (["100", "", "c:"], b"", 1),
        (["100", "MB", "", "/q"], b"", 2),  # an unset variable names no volume
        (["\\\\?\\" + "a" * 300], b"", 2),
        (["1", "b", "\\\\?\\" + "a" * 300], b"", 1),
        (["1", "\\\\?\\q:" + "a" * 300, "/always"], b"0", 255),
        (["nan", "b", "q:", "/echo"], b"", 1),
        (["inf", "b", "q:", "/echo"], b"", 1),
        (["-inf", "b", "q:", "/echo"], b"", 1),  # a switch: 'b' is left, and holds no number
        (["1e400", "b", "q:", "/always"], b"0", 255),
        (["1e-400", "b", "q:", "/echo"], b"0", 0),
        (["-0", "b", "q:", "/echo"], b"", 1),
        (["+0", "b", "q:", "/echo"], b"0", 0),
        (["1e300", "gb", "q:", "/always"], b"0.000", 255),
        (["q:"], b"", 2),
        ([name(mount + "/missing"), "/all"], b"", 2),
    ]
    return rows


def reason_rows(runner, name, mount, by_path):
    """Runs without an answer, each with its one line on standard error,
    and the unit words people type; run from the tmpfs. The arguments, the
    bytes Drovek.exe writes, the exit code and the line on standard error."""
    end = line_end(runner)
    syntax = b"Drovek: syntax error in '%s': a drive is written with its colon" + end
    rows = [
        (["5", "GB", "on", ""], b"", 2, b"Drovek: '': an empty argument names no drive or path" + end),
        (["1", "b", "on", "q:", "/always"], b"0", 255, b"Drovek: no drive Q:" + end),
        (["63", "MiB", "on", by_path, "/echo"], b"63", 0, b""),
        (["64512kib", "on", by_path, "/echo"], b"64512", 0, b""),
        (["0.0615", "GIB", by_path, "/echo"], b"0.062", 0, b""),
        (["98", "percent", "on", by_path, "/echo"], b"98.44", 0, b""),
        (["100", "MB", "\\\\?\\1:", "/echo"], b"Syntax error in \\\\?\\1:\r\n", 1, syntax % b"\\\\?\\1:"),
    ]
    if runner == "native":
        missing = mount + "/missing"
        not_found = b"Drovek: '%s': No such file or directory" + end
        told = "Drovek: no unit after '5': write one before '/var' ('5 GB /var'); 'drovek --help' shows the help\n"
        rows += [
            ([missing, "/all"], b"", 2, not_found % missing.encode()),
            (["1", "b", "on", missing, "/echo"], b"", 2, not_found % missing.encode()),
            # Paths relative to the current directory, as the argument
            # syntax takes them.
            (["63", "MB", "on", "data", "/echo"], b"63", 0, b""),
            (["63", "MB", "on", ".", "/echo"], b"63", 0, b""),
            (["63", "MB", "on", "./data/file.bin", "/echo"], b"63", 0, b""),
            (["1", "b", "on", "nothing-here"], b"", 2, not_found % b"nothing-here"),
            (["5", "/var"], b"", 1, told.encode()),
        ]
    else:
        told = ("Drovek: no unit after '5': write one before '\\\\server\\share' ('5 GB \\\\server\\share'); "
                "'Drovek /?' shows the help\r\n")
        missing = name(mount + "/missing")
        rows += [
            (["100", "MB", "fred", "/echo"], b"Syntax error in fred\r\n", 1, syntax % b"fred"),
            (["100", "MB", "data"], b"", 1, syntax % b"data"),
            ([missing, "/all"], b"", 2, re.compile(re.escape(b"Drovek: '%s': " % missing.encode()) + rb"[^\r\n]+\r\n")),
            (["5", "\\\\server\\share"], b"", 1, told.encode()),
        ]
    return rows


def mount_figure_rows(name, mount):
    """Rows answered with the tmpfs's figures, run from the inner volume:
    an answer about the current directory instead would show its figures."""
    record = b"66060288,1048576,67108864,98.44"
    # A file reports the volume that holds it.
    rows = [([name(mount + "/data/file.bin"), "/all"], record, 0)]
    # Paths of 259, 260 and 261 characters as the program is given them:
    # none is cut, each is answered for the volume it names.
    prefix = name(mount) + name("/")
    for length in (259, 260, 261):
        leaf = "d" * (length - len(prefix))
        os.makedirs(os.path.join(mount, leaf), exist_ok=True)
        rows.append(([prefix + leaf, "/all"], record, 0))
    return rows


def statvfs_matches(path, free, size):
    figures = os.statvfs(path)
    return figures.f_bavail * figures.f_frsize == free and figures.f_blocks * figures.f_frsize == size


# The help's example batch file run with a command line of each exit code
# the program has: the arguments, the exit code they give and the branch
# of the example that the code must take.
EXAMPLE_CASES = [
    (["50", "M", "on", "m:"], 0, b"The required space is OK\r\n"),
    (["500", "M", "on", "m:"], 255, b"The required space was not found\r\n"),
    (["1", "M", "fred"], 1, b"An unexpected error occured\r\n"),
    (["m:\\nowhere"], 2, b"An unexpected error occured\r\n"),
]


def cmd(base, script):
    """Standard output of a batch file in base, run by Wine's cmd.exe."""
    done = subprocess.run(["wine", "cmd", "/c", windows_path(os.path.join(base, script))],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=TIMEOUT, env=dict(os.environ, WINEDEBUG="-all"), start_new_session=True)
    return done.stdout


def check_example(table, program, base, help_text):
    """The help's own example batch file, its command line replaced by each
    case's, run in cmd.exe: the branch each exit code takes."""
    example = example_batch(help_text)
    commands = [line for line in (example or b"").split(b"\r\n") if line.startswith(b" Drovek.exe ")]
    if len(commands) != 1:
        table.check("batch: the help's example has one Drovek.exe line", False, repr(example))
        return
    exe = windows_path(os.path.abspath(program))
    for number, (args, code, branch) in enumerate(EXAMPLE_CASES):
        name = "example%d.bat" % number
        line = " %s %s" % (exe, " ".join(args))
        with open(os.path.join(base, name), "wb") as f:
            f.write(example.replace(commands[0], line.encode()))
        got_code, _ = run_program("wine", program, args, rerun=code != 1)
        got = cmd(base, name)
        table.check("batch: the help's example, exit %d (%s)" % (code, " ".join(args)),
                    got_code == code and got == branch,
                    "\n  expected exit %d and %r\n  got      exit %s and %r" % (code, branch, got_code, got))


def batch_checks(table, program, base, mount, help_text):
    """Batch files in Wine's cmd.exe, as the help text shows them."""
    check_example(table, program, base, help_text)
    exe = windows_path(os.path.abspath(program))
    win_mount = windows_path(mount)
    audit = os.path.join(base, "space-audit.csv")
    scripts = {
        "capture.bat": (
            "@ECHO OFF\r\n"
            "FOR /F \"tokens=*\" %%%%i in ('%s 1 MB on m: /echo') DO SET FREE=%%%%i\r\n"
            "ECHO [%%FREE%%]\r\n"
            "FOR /F \"tokens=*\" %%%%i in ('%s 1 Kb ON \\\\?\\%s\\ /echo') DO SET KBFREE=%%%%i\r\n"
            "ECHO [%%KBFREE%%]\r\n"
            "FOR /F \"tokens=*\" %%%%i in ('%s %s /mb') DO SET MBFREE=%%%%i\r\n"
            "ECHO Path has %%MBFREE%% MiB free\r\n"
            "FOR /F \"tokens=*\" %%%%i in ('%s %s') DO SET BYTESFREE=%%%%i\r\n"
            "ECHO Path has %%BYTESFREE%% bytes free\r\n") % (exe, exe, win_mount, exe, win_mount, exe, win_mount),
        "audit.bat": (
            "@ECHO OFF\r\n"
            "%s %s /all /int /comma /crlf >> %s\r\n"
            "%s %s /all /int /comma /crlf >> %s\r\n") % (exe, win_mount, windows_path(audit),
                                                        exe, win_mount, windows_path(audit)),
        # The exact level each run leaves, as a batch file sees it: a
        # quoted variable that is not set names no drive, and the help's
        # 'unknown free space' idiom answers for a drive that is there.
        "levels.bat": (
            "@ECHO OFF\r\n"
            "SET DRIVE=\r\n"
            "%s 64 MB on m:\r\n"
            "ECHO %%ERRORLEVEL%%\r\n"
            "%s m:\\nowhere\r\n"
            "ECHO %%ERRORLEVEL%%\r\n"
            "%s 1 MB fred\r\n"
            "ECHO %%ERRORLEVEL%%\r\n"
            "%s 63 MB on m:\r\n"
            "ECHO %%ERRORLEVEL%%\r\n"
            "%s 5 MB on \"%%DRIVE%%\" 2>NUL\r\n"
            "ECHO %%ERRORLEVEL%%\r\n"
            "%s 0 b on m: /echo /crlf\r\n"
            "ECHO %%ERRORLEVEL%%\r\n"
            "%s 1 b on q: 2>NUL\r\n"
            "ECHO %%ERRORLEVEL%%\r\n") % (exe, exe, exe, exe, exe, exe, exe),
    }
    for name, text in scripts.items():
        with open(os.path.join(base, name), "w", newline="") as f:
            f.write(text)

    captured = cmd(base, "capture.bat")
    table.check("batch: FOR /F captures", captured ==
                b"[63]\r\n[64512]\r\nPath has 63.0000 MiB free\r\nPath has 66060288 bytes free\r\n", repr(captured))
    cmd(base, "audit.bat")
    with open(audit, "rb") as f:
        record = b'"66,060,288","1,048,576","67,108,864","99"\r\n'
        content = f.read()
        table.check("batch: audit log of two records", content == record * 2, repr(content))
    levels = cmd(base, "levels.bat")
    table.check("batch: ERRORLEVEL", levels == b"255\r\n2\r\n1\r\n0\r\n2\r\n66060288\r\n0\r\n255\r\n", repr(levels))


def main():
    options = runner_arguments().parse_args()
    program = os.path.abspath(options.program)
    runner = options.runner
    table = Table()
    if runner == "wine":
        boot_wine()

    for args, expected, code in common_rows(runner):
        if expected is None:
            got_code, _ = run_program(runner, program, args)
            table.check(" ".join(args), got_code == code, "exit %s" % got_code)
        else:
            table.row(runner, program, args, expected, code)
    help_text = check_help(table, runner, program)
    check_trace_errors(table, runner, program)
    check_gnu_version(table, runner, program)

    base = tempfile.mkdtemp(prefix="drovek-e2e-")
    mount = inner = link = None
    try:
        mount, inner = mount_volumes(base)
        if mount is None:
            table.skip("volume rows: mounting a tmpfs was refused (root is needed)")
        elif not statvfs_matches(mount, FREE, SIZE) or not statvfs_matches(inner, INNER, INNER):
            table.check("tmpfs figures", False, "the mounts do not hold the figures the rows expect")
        else:
            name = (lambda p: p) if runner == "native" else windows_path
            for args, expected, code in report_rows(name(mount), name(inner)):
                table.row(runner, program, args, expected, code)
            by_path = mount if runner == "native" else "\\\\?\\" + windows_path(mount)
            for args, expected, code in query_rows(by_path):
                table.row(runner, program, args, expected, code)
            for args, expected, code in hostile_rows(name, mount):
                table.row(runner, program, args, expected, code, cwd=mount, timeout=HOSTILE_TIMEOUT)
            for args, expected, code, err in reason_rows(runner, name, mount, by_path):
                table.row(runner, program, args, expected, code, cwd=mount, err=err)
            for args, expected, code in mount_figure_rows(name, mount):
                table.row(runner, program, args, expected, code, cwd=inner, timeout=HOSTILE_TIMEOUT)
            if runner == "wine":
                link = link_drive_m(mount)
                for args, expected, code in query_rows("M:"):
                    table.row(runner, program, args, expected, code)
                table.row(runner, program, ["0.0615", "GB", "M:", "/echo"], b"0.062", 0)
                table.row(runner, program, ["M:", "/MB"], b"63.0000", 0)
                batch_checks(table, program, base, mount, help_text)
            else:
                # Only drive C: exists natively: any other letter has no medium.
                table.row(runner, program, ["1", "b", "m:", "/always"], b"0", 255)
                root_size = str(os.statvfs("/").f_blocks * os.statvfs("/").f_frsize).encode()
                table.row(runner, program, ["c:", "/SIZE"], root_size, 0)
                table.row(runner, program, ["/", "/SIZE"], root_size, 0)  # a path, not a switch
                table.row(runner, program, [mount[:-4] + "/mnt/data/../data/", "/USED"], b"1048576", 0)
                table.row(runner, program, ["63", "MB", "on", mount + "/data/file.bin", "/echo"], b"63", 0)
    finally:
        if link:
            os.remove(link)
        unmount(mount, inner)
        shutil.rmtree(base, ignore_errors=True)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
