#!/usr/bin/env python3
"""Text outside ASCII that Drovek.exe writes into a file or a pipe.

    codepages.py --wine path/to/Drovek.exe

While the process has a console, such text is written in the console's
output code page, as the system's own tools write it, a character the code
page lacks as '?'; with no console it is written as UTF-8. Each row runs a
batch file in cmd.exe on a terminal of its own (so that Wine gives it a
console), sets the code page with chcp, and redirects the program's
standard output and error into files: the bytes there are compared with
the text encoded in that code page. The name comes from a directory
listing, so that no code page of the batch file limits it.

(Wine 8's cmd.exe does not decode what FOR /F captures by the code page
that chcp set, so a FOR /F read-back is checked only for a character that
survives it: e acute under chcp 1252.)
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from common import Table, boot_wine, runner_arguments, shown, windows_path


TIMEOUT = 120
NAME = "caf\u00e9\u03a9\u20ac"  # e acute (437, 850, 1252), omega (437 only), euro (1252 only)
CODE_PAGES = ((437, "cp437"), (850, "cp850"), (1252, "cp1252"), (65001, "utf-8"))


def environment():
    # Wine names files in the locale's character set: UTF-8.
    return dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8")


def on_a_terminal(command):
    """Runs command on a pseudo-terminal of its own; its exit code, or None
    when it did not end in time."""
    try:
        done = subprocess.run(["script", "-qec", " ".join(shlex.quote(word) for word in command), "/dev/null"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=environment(), timeout=TIMEOUT, start_new_session=True)
    except subprocess.TimeoutExpired:
        return None
    return done.returncode


def write_batch(path, lines):
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def encoded(text, codec):
    return text.encode(codec, errors="replace")


def check_code_pages(table, program, base):
    exe = windows_path(os.path.abspath(program))
    names = os.path.join(base, "names")
    os.makedirs(os.path.join(names, NAME))
    for code_page, codec in CODE_PAGES:
        out = os.path.join(base, "out%d" % code_page)
        err = os.path.join(base, "err%d" % code_page)
        script = os.path.join(base, "cp%d.bat" % code_page)
        write_batch(script, [
            "@ECHO OFF",
            "chcp %d >NUL" % code_page,
            "CD /D %s" % windows_path(names),
            # The syntax error goes to standard output, the query that
            # cannot be read to standard error.
            "FOR /D %%%%d IN (*) DO %s 1 MB %%%%d /echo >%s" % (exe, windows_path(out)),
            "FOR /D %%%%d IN (*) DO %s %%%%d c: >NUL 2>%s" % (exe, windows_path(err)),
            "EXIT /B 0",
        ])
        code = on_a_terminal(["wine", "cmd", "/c", windows_path(script)])
        table.check("chcp %d: the batch file ran" % code_page, code == 0, "exit %s" % code)
        expected_out = b"Syntax error in " + encoded(NAME, codec) + b"\r\n"
        expected_err = (b"Drovek: cannot read the query '" + encoded(NAME, codec) + b" c:'; 'Drovek /?' shows the help"
                        b"\r\n")
        for what, path, expected in (("standard output", out, expected_out), ("standard error", err, expected_err)):
            got = open(path, "rb").read() if os.path.exists(path) else None
            table.check("chcp %d: %s in the code page" % (code_page, what), got == expected,
                        "expected %r, got %r" % (expected, shown(got)))


def check_read_back(table, program, base):
    """Under chcp 1252 FOR /F takes the line back as the characters it
    holds, and ECHO writes them again in that code page."""
    exe = windows_path(os.path.abspath(program))
    names = os.path.join(base, "plain")
    os.makedirs(os.path.join(names, "caf\u00e9"))
    out = os.path.join(base, "read-back")
    script = os.path.join(base, "read-back.bat")
    write_batch(script, [
        "@ECHO OFF",
        "chcp 1252 >NUL",
        "CD /D %s" % windows_path(names),
        "FOR /D %%%%d IN (*) DO FOR /F \"tokens=*\" %%%%i IN ('%s 1 MB %%%%d /echo') DO ECHO [%%%%i]>%s"
        % (exe, windows_path(out)),
    ])
    on_a_terminal(["wine", "cmd", "/c", windows_path(script)])
    got = open(out, "rb").read() if os.path.exists(out) else None
    expected = b"[Syntax error in caf\xe9]\r\n"
    table.check("chcp 1252: FOR /F reads the line back", got == expected, "expected %r, got %r" % (expected, got))


def check_no_console(table, program):
    """With no console the same text is UTF-8."""
    done = subprocess.run(["wine", program, "1", "MB", NAME, "/echo"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(), timeout=TIMEOUT,
                          start_new_session=True)
    expected = b"Syntax error in " + NAME.encode() + b"\r\n"
    table.check("no console: UTF-8", (done.returncode, done.stdout) == (1, expected),
                "exit %s, %r" % (done.returncode, done.stdout))


def main():
    options = runner_arguments().parse_args()
    if options.runner != "wine":
        print("code pages are Windows' own: nothing to check natively")
        return 0
    program = os.path.abspath(options.program)
    table = Table()
    boot_wine()
    base = tempfile.mkdtemp(prefix="drovek-codepages-")
    try:
        check_code_pages(table, program, base)
        check_read_back(table, program, base)
        check_no_console(table, program)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("%d passed, %d failed" % (table.passed, table.failed))
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
