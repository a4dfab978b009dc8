#!/usr/bin/env python3
"""Checks the Windows zip that `cpack -G ZIP` made in the build folder:
Drovek.exe in it is this version, answers under Wine and has the PE image
it should (check_pe.py); README.txt is written for Windows users, with
the example batch file and the manual page as text at its end; example.bat
is the help's example batch file, as Drovek.exe lists it without a
terminal; LICENSE.txt is LICENSE with the copyright file. All three have
CR LF line ends.

Usage: check_zip.py BUILD VERSION SOURCE
Exits 77 when there is no zip yet (run cpack first) or no wine or mandoc."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from common import example_batch  # noqa: E402 (the e2e tables' own reading of it)

SKIP = 77


def crlf_only(data):
    """Nonempty, every line ended by CR LF, and no other CR or LF."""
    bare = data.replace(b"\r\n", b"")
    return data.endswith(b"\r\n") and b"\r" not in bare and b"\n" not in bare


def record_faults(name, record):
    """What is wrong with an audit record 'free,used,size,percent' ended by
    CR LF: used is size - free, and percent is free / size in hundredths."""
    match = re.fullmatch(rb"(\d+),(\d+),(\d+),(\d+\.\d\d)\r\n", record)
    if not match:
        return ["%s: not a record: %r" % (name, record)]
    free, used, size = (int(match.group(i)) for i in (1, 2, 3))
    if size <= 0 or free + used != size:
        return ["%s: free %d and used %d do not make size %d" % (name, free, used, size)]
    if match.group(4).decode() != "%.2f" % (free / size * 100):
        return ["%s: percent free %s, not %.2f" % (name, match.group(4).decode(), free / size * 100)]
    print("%s: %s" % (name, record.decode().rstrip()))
    return []


def wine(exe, *args):
    return subprocess.run(["wine", exe, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=120).stdout


def program_faults(exe, version, source):
    faults = []
    if wine(exe, "/ver").strip() != version.encode():
        faults.append("the zip's Drovek.exe is not %s" % version)
    faults += record_faults("zip's Drovek.exe c: /all /crlf", wine(exe, "c:", "/all", "/crlf"))
    if subprocess.run(["/usr/bin/python3", os.path.join(HERE, "check_pe.py"), exe, version],
                      stdout=subprocess.DEVNULL).returncode != 0:
        faults.append("the zip's Drovek.exe's PE image")
    return faults


def text_faults(folder, help_text, manual, version, source):
    faults = []
    readme = open(os.path.join(folder, "README.txt"), "rb").read()
    if not crlf_only(readme):
        faults.append("README.txt has line ends other than CR LF")
    text = readme.replace(b"\r\n", b"\n")
    if not text.startswith(b"Drovek %s for Windows\n" % version.encode()):
        faults.append("README.txt does not begin with the version for Windows")
    for heading in (b"Testing ERRORLEVEL", b"Taking a value into a variable: FOR /F", b"The time limit", b"The manual"):
        if b"\n" + heading not in text:
            faults.append("README.txt has no section on %r" % heading)
    if not text.endswith(b"The manual\n----------\n\n" + manual):
        faults.append("README.txt does not end with the manual page as mandoc renders it")
    batch = open(os.path.join(folder, "example.bat"), "rb").read()
    shown = b"".join(b"   " + line.rstrip() + b"\n" if line.strip() else b"\n" for line in batch.split(b"\r\n")[:-1])
    if shown not in text:
        faults.append("README.txt does not show example.bat")

    licence = open(os.path.join(folder, "LICENSE.txt"), "rb").read()
    if not crlf_only(licence):
        faults.append("LICENSE.txt has line ends other than CR LF")
    plain = licence.replace(b"\r\n", b"\n")
    if not plain.startswith(open(os.path.join(source, "LICENSE"), "rb").read()) or \
            not plain.endswith(open(os.path.join(source, "packaging", "copyright"), "rb").read()):
        faults.append("LICENSE.txt is not LICENSE followed by the copyright file")

    if not crlf_only(batch):
        faults.append("example.bat has line ends other than CR LF")
    example = example_batch(help_text)
    if example is None:
        faults.append("no example batch file under a rule in the help")
    elif batch != example:
        faults.append("example.bat is not the help's example:\n%r\n%r" % (batch, example))
    return faults


def main():
    build, version, source = sys.argv[1:4]
    package = os.path.join(build, "drovek-%s-win64.zip" % version)
    if not os.path.isfile(package):
        print("no %s: run cpack -G ZIP in %s first: skipped" % (package, build), file=sys.stderr)
        return SKIP
    for tool in ("wine", "mandoc", "setsid"):
        if not shutil.which(tool):
            print("no %s here: skipped" % tool, file=sys.stderr)
            return SKIP
    with tempfile.TemporaryDirectory() as scratch:
        zipfile.ZipFile(package).extractall(scratch)
        folder = os.path.join(scratch, "drovek-%s-win64" % version)
        exe = os.path.join(folder, "Drovek.exe")
        faults = program_faults(exe, version, source)
        # The help as Drovek.exe lists it without a terminal (no console of
        # its own: a session of its own).
        help_text = subprocess.run(["setsid", "-w", "wine", exe, "/?"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120).stdout
        manual = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=78", os.path.join(source, "doc", "drovek.1")],
                                stdout=subprocess.PIPE, check=True).stdout
        manual = re.sub(rb".\x08", b"", manual)
        faults += text_faults(folder, help_text, manual, version, source)
    for fault in faults:
        print("FAIL: " + fault, file=sys.stderr)
    if not faults:
        print("Drovek.exe, README.txt, LICENSE.txt and example.bat as they should be")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
