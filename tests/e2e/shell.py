#!/usr/bin/env python3
"""drovek in the hands of sh, awk, read and cron, as Linux admins use it.

    shell.py path/to/drovek

Two tmpfs volumes of known figures are mounted under a temporary directory:
'low' (16 MiB with 15 MiB used: 6.25 % free) and 'roomy' (64 MiB with 1 MiB
used: 98.44 % free). Scripts capture values with $(...) and compute with
them (and capture nothing where a variable is unset), append audit records that mawk and gawk filter by their percentage,
read records in loops, and a real cron daemon (Debian's cron, in a mount
namespace of its own, so that the machine's own cron and crontabs are left
alone) runs crontab lines that write the percent sign as PCT and as \\%.
Root is needed to mount and to run cron; without it, or without one of the
tools, rows are skipped (exit 77), and in CI that fails the run.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from common import Table, runner_arguments

TIMEOUT = 60

# cron starts a job at the start of a minute: the longest wait for one.
CRON_WAIT = 75

LOW = b"1048576,15728640,16777216,6.25\n"
ROOMY = b"66060288,1048576,67108864,98.44\n"


def sh(script, *args, cwd=None):
    """Runs an sh script with the arguments: (exit code, stdout, stderr)."""
    done = subprocess.run(["sh", "-c", script, "sh"] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def mount_tmpfs(path, size, used):
    os.makedirs(path)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return False
    with open(os.path.join(path, "used.bin"), "wb") as f:
        f.write(b"\0" * used)
    return True


def check_captures(table, program, low, roomy):
    """Values taken with $(...) are numbers the shell computes with."""
    script = r'''
p=$("$1" "$2" /pf /int /crlf)
[ "$p" -lt 10 ] && echo "low: $p %"
echo "twice: $((p * 2))"
f=$("$1" 1 MB on "$2" /echo /crlf)
echo "MiB free plus one: $((f + 1))"
r=$("$1" "$3" /pf /crlf)
echo "[$r]"
'''
    got = sh(script, program, low, roomy)
    table.check("sh: $(...) arithmetic", got == (0, b"low: 7 %\ntwice: 14\nMiB free plus one: 2\n[98.44]\n", b""),
                repr(got))


def check_manners(table, program):
    """A variable left unset leaves no argument at all: what $(...) captures
    is empty and the exit status 1, never the help and 0. --help is the
    usage, as GNU tools give it, for a pipe to read."""
    got = sh('unset VOLUME; free=$("$1" $VOLUME); c=$?; echo "$c [$free]"', program)
    told = b"Drovek: nothing to answer: no drive, path or query was given; 'drovek --help' shows the help\n"
    table.check("sh: free=$(drovek $VOLUME), VOLUME unset", got == (0, b"1 []\n", told), repr(got))
    got = sh('"$1" --help | head -n 1', program)
    table.check("sh: drovek --help | head -1", got[0] == 0 and got[1].startswith(b"Usage: drovek ") and got[2] == b"",
                repr(got))


def check_audit_log(table, program, base, low, roomy):
    """An audit log appended to, one record a run, filtered by mawk and gawk
    on its percentage as a number, and read back in a loop."""
    log = os.path.join(base, "space.csv")
    got = sh('"$1" "$2" /all /crlf >> "$4" && "$1" "$3" /all /crlf >> "$4"', program, low, roomy, log)
    with open(log, "rb") as f:
        content = f.read()
    table.check("sh: the audit log", got == (0, b"", b"") and content == LOW + ROOMY, "%r, %r" % (got, content))
    for awk in ("mawk", "gawk"):
        if shutil.which(awk) is None:
            table.skip("%s: not installed" % awk)
            continue
        got = sh('%s -F, \'$4 < 10\' "$1"' % awk, log)
        table.check("%s -F, '$4 < 10'" % awk, got == (0, LOW, b""), repr(got))
    got = sh('while IFS=, read -r free used size pct; do echo "$pct% of $size"; done < "$1"', log)
    table.check("sh: a read loop over the records", got == (0, b"6.25% of 16777216\n98.44% of 67108864\n", b""),
                repr(got))
    got = sh('for v in "$2" "$3"; do "$1" "$v" /pf /crlf; done | while read -r p; do echo "[$p]"; done',
             program, low, roomy)
    table.check("sh: a read loop over values", got == (0, b"[6.25]\n[98.44]\n", b""), repr(got))


def start_cron(base, crontab):
    """Starts cron with crontab as its only table, in a mount namespace where
    its tables, spool and run folder are folders of base. Returns the
    process."""
    for folder in ("cron.d", "spool", "run"):
        os.makedirs(os.path.join(base, folder))
    table_file = os.path.join(base, "cron.d", "drovek")
    with open(table_file, "w") as f:
        f.write(crontab)
    os.chmod(table_file, 0o644)
    empty = os.path.join(base, "crontab")
    open(empty, "w").close()
    script = ('mount --make-rprivate / && mount --bind "$1/cron.d" /etc/cron.d && '
              'mount --bind "$1/spool" /var/spool/cron && mount --bind "$1/run" /run && '
              'mount --bind "$1/crontab" /etc/crontab && exec cron -f')
    return subprocess.Popen(["unshare", "-m", "sh", "-c", script, "sh", base], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def check_cron(table, program, base, low):
    """Crontab lines as the README writes them: the percent sign, which
    crontab turns into a line end, written as PCT and as \\%."""
    if shutil.which("cron") is None or shutil.which("unshare") is None:
        table.skip("cron: cron or unshare is not installed")
        return
    outs = [os.path.join(base, name) for name in ("pct.out", "escaped.out")]
    crontab = ("* * * * * root %s 10 PCT on %s /always /crlf >> %s 2>&1; echo rc=$? >> %s\n"
               "* * * * * root %s 10 \\%% on %s /always /crlf >> %s 2>&1; echo rc=$? >> %s\n"
               % (program, low, outs[0], outs[0], program, low, outs[1], outs[1]))
    cron = start_cron(os.path.join(base, "cron"), crontab)
    try:
        deadline = time.time() + CRON_WAIT
        while time.time() < deadline and not all(os.path.exists(out) and b"rc=" in open(out, "rb").read()
                                                  for out in outs):
            if cron.poll() is not None:
                break
            time.sleep(0.5)
    finally:
        if cron.poll() is None:
            os.killpg(cron.pid, signal.SIGTERM)
        cron.wait(timeout=TIMEOUT)
    for out, how in zip(outs, ("PCT", "\\%")):
        got = open(out, "rb").read() if os.path.exists(out) else None
        table.check("cron: 10 %s on the low volume" % how, got is not None and got.startswith(b"6.25\nrc=255\n"),
                    "%r (cron %s)" % (got, "ended" if cron.returncode not in (None, -signal.SIGTERM) else "ran"))


def main():
    options = runner_arguments().parse_args()
    program = os.path.abspath(options.program)
    table = Table()
    if options.runner != "native":
        print("SKIP: sh, awk and cron run the native program")
        return 77
    base = tempfile.mkdtemp(prefix="drovek-shell-")
    os.chmod(base, 0o755)
    low, roomy = os.path.join(base, "low"), os.path.join(base, "roomy")
    mounted = []
    try:
        check_manners(table, program)
        for path, size, used in ((low, "16m", 15 << 20), (roomy, "64m", 1 << 20)):
            if mount_tmpfs(path, size, used):
                mounted.append(path)
        if len(mounted) < 2:
            table.skip("every row: mounting a tmpfs was refused (root is needed)")
        else:
            check_captures(table, program, low, roomy)
            check_audit_log(table, program, base, low, roomy)
            check_cron(table, program, base, low)
    finally:
        for path in mounted:
            subprocess.run(["umount", path], stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)
    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
