#!/usr/bin/env python3
"""Plugin mode over many drives of Drovek.exe, under Wine.

    drives.py --wine path/to/Drovek.exe [--fs path/to/drovekfs]

Three tmpfs volumes of known sizes become drives M:, N: and O: (links in
the prefix's dosdevices), one nearly full, one well filled and one with
room; a fourth is mounted on the folder M:\\inner. Each row runs
Drovek.exe with /PLUGIN over several of them, or over every volume with
/VOLUMES, and compares its lines byte for byte; a batch file in Wine's
cmd.exe reads the exit code as ERRORLEVEL; the Monitoring Plugins
library reads each answer's performance data back. Volumes that never
answer (drovekfs, its daemon stopped) among the drives are UNKNOWN on
their own, within the time limit, beside the drives' answers.

Wine's mount manager reads the drive links when it starts: a drive linked
later is reached by its paths, but the system's list of drives leaves it
out. So the drives get a Wine prefix of their own, started once they are
linked, and the shared prefix and its server are left alone.

Root is needed to mount; without it the run ends with 77 (skipped).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from common import (MARGIN, SKIP, Result, Rows, Volumes, mismatch, note_rerun, runner_arguments, shown,
                    silent_start, start_drive_prefix, stop_drive_prefix, time_limit_of, unmount, windows_path,
                    wine_env)


TIMEOUT = 120
MIB = 1 << 20

# Each drive: its size and the bytes a file on it takes. With a critical
# threshold of 10 % and a warning one of 20 %: M: is CRITICAL, N: OK, and
# O: WARNING.
DRIVES = {
    "m": (16 * MIB, 15 * MIB),
    "n": (32 * MIB, 8 * MIB),
    "o": (20 * MIB, 17 * MIB),
}
INNER = 8 * MIB  # the volume on M:\inner, empty

# Each drive's root, as Drovek.exe names it, with its figures.
FREE = {letter.upper() + ":\\": size - used for letter, (size, used) in DRIVES.items()}
SIZE = {letter.upper() + ":\\": size for letter, (size, _) in DRIVES.items()}

# How each drive is described, worked out from the figures above.
TEXT = {
    "M:\\": "1.000 MB free on M:\\ (6.25 %)",
    "N:\\": "24.000 MB free on N:\\ (75.00 %)",
    "O:\\": "3.000 MB free on O:\\ (15.00 %)",
}

# 20 % and 10 % of each size in bytes, rounded up: (warn, crit).
AT_20_10 = {
    "M:\\": ("3355444:", "1677722:"),  # 3355443.2, 1677721.6
    "N:\\": ("6710887:", "3355444:"),  # 6710886.4, 3355443.2
    "O:\\": ("4194304:", "2097152:"),  # exact
}
CRIT_10 = {label: ("", crit) for label, (_, crit) in AT_20_10.items()}
NONE = {label: ("", "") for label in TEXT}


def item(label, thresholds):
    warn, crit = thresholds[label]
    return "'%s'=%dB;%s;%s;0;%d" % (label, FREE[label], warn, crit, SIZE[label])


def answer(state, summary, items, details=()):
    """A plugin's lines as Drovek.exe writes them: the first with its
    performance data, then one line per volume when there are several."""
    lines = ["DISK %s - %s" % (state, summary) + (" | " + " ".join(items) if items else "")] + list(details)
    return "".join(line + "\r\n" for line in lines).encode()


def rows():
    """(arguments, standard output, exit code)."""
    m, n, o = "M:\\", "N:\\", "O:\\"
    return [
        (["10", "%", "m:", "n:", "/PLUGIN", "/WARN:20%"],
         answer("CRITICAL", TEXT[m] + "; 1 other volume OK", [item(m, AT_20_10), item(n, AT_20_10)],
                ["CRITICAL: " + TEXT[m], "OK: " + TEXT[n]]), 2),
        # CRITICAL before WARNING in the summary, each volume's line in the
        # order the drives were named.
        (["10%", "o:", "m:\\", "n:", "/plugin", "/warn:20%"],
         answer("CRITICAL", "%s; %s; 1 other volume OK" % (TEXT[m], TEXT[o]),
                [item(o, AT_20_10), item(m, AT_20_10), item(n, AT_20_10)],
                ["WARNING: " + TEXT[o], "CRITICAL: " + TEXT[m], "OK: " + TEXT[n]]), 2),
        (["n:", "o:", "/PLUGIN"],
         answer("OK", "2 volumes OK", [item(n, NONE), item(o, NONE)], ["OK: " + TEXT[n], "OK: " + TEXT[o]]), 0),
        # A path on a drive and the drive itself are one volume, checked
        # once under its root's name.
        (["10", "%", "m:\\sub", "m:", "/PLUGIN"], answer("CRITICAL", TEXT[m], [item(m, CRIT_10)]), 2),
        (["10", "%", "m:\\sub\\..", "M:\\", "m:", "/PLUGIN"], answer("CRITICAL", TEXT[m], [item(m, CRIT_10)]), 2),
        # A path that is not there is not found, though its drive is; nor
        # is a drive that the prefix does not have. Each is named as given.
        (["10", "%", "m:\\nothing", "n:", "/PLUGIN"],
         answer("UNKNOWN", "'m:\\nothing' was not found; 1 other volume OK", [item(n, CRIT_10)],
                ["UNKNOWN: 'm:\\nothing' was not found", "OK: " + TEXT[n]]), 3),
        (["10", "%", "q:", "n:", "/PLUGIN"],
         answer("UNKNOWN", "'q:' was not found; 1 other volume OK", [item(n, CRIT_10)],
                ["UNKNOWN: 'q:' was not found", "OK: " + TEXT[n]]), 3),
        # /MOUNTED: a plain folder is no volume's root; the drives and the
        # folder a volume is mounted on are.
        (["m:\\sub", "/MOUNTED", "/PLUGIN"], answer("CRITICAL", "m:\\sub not mounted", []), 2),
        (["m:\\sub", "n:", "/mounted", "/plugin"],
         answer("CRITICAL", "m:\\sub not mounted; 1 other volume OK", [item(n, NONE)],
                ["CRITICAL: m:\\sub not mounted", "OK: " + TEXT[n]]), 2),
        (["m:\\inner", "/MOUNTED", "/PLUGIN"],
         answer("OK", "8.000 MB free on M:\\inner\\ (100.00 %)", ["'M:\\inner\\'=%dB;;;0;%d" % (INNER, INNER)]), 0),
        (["10", "%", "m:", "/PLUGIN", "/WRN:20%"], answer("UNKNOWN", "unknown switch '/WRN:20%'", []), 3),
    ]


def every_volume(thresholds, states):
    """A check of an answer over every volume (/VOLUMES): the lines and
    performance data of M:, N: and O: exact, in drive order, among those of
    the prefix's other drives (C:, Z:), whose figures are the build
    machine's; one line and one item for each volume. states: the state of
    each drive and of the run."""
    def check(out):
        lines = out.split(b"\r\n")
        if lines[-1] != b"" or b"\n" in out.replace(b"\r\n", b""):
            return "does not end each line with CR LF"
        first, details = lines[0].decode(), [line.decode() for line in lines[1:-1]]
        head, _, data = first.partition(" | ")
        items = data.split(" ")
        ours = ["%s: %s" % (states[label], TEXT[label]) for label in TEXT]
        found = [details.index(line) if line in details else -1 for line in ours]
        if -1 in found or found != sorted(found):
            return "has not the lines %r in this order" % ours
        for label in TEXT:
            if items.count(item(label, thresholds)) != 1:
                return "has not the item %s once" % item(label, thresholds)
        if len(items) != len(details) or len(set(entry.split("=")[0] for entry in items)) != len(items):
            return "has %d items for %d volumes" % (len(items), len(details))
        run_state = states["run"]
        if run_state == "OK" and head != "DISK OK - %d volumes OK" % len(details):
            return "does not say that all %d volumes are OK" % len(details)
        if not head.startswith("DISK %s - " % run_state):
            return "is not %s" % run_state
        return None
    return check


VOLUME_ROWS = [
    (["/VOLUMES", "/PLUGIN"], every_volume(NONE, {"M:\\": "OK", "N:\\": "OK", "O:\\": "OK", "run": "OK"}), 0),
    (["10", "%", "/VOLUMES", "/PLUGIN", "/WARN:20%"],
     every_volume(AT_20_10, {"M:\\": "CRITICAL", "N:\\": "OK", "O:\\": "WARNING", "run": "CRITICAL"}), 2),
]


def mount_drives(base):
    """Mounts the drives' tmpfs volumes and fills them, and the volume on
    M:\\inner: their folders by letter ('inner' for that one), and whether
    all could be mounted (mounting needs root)."""
    folders = {}
    for letter, (size, used) in DRIVES.items():
        folder = os.path.join(base, letter)
        os.mkdir(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", folder],
                          stderr=subprocess.DEVNULL).returncode != 0:
            return folders, False
        folders[letter] = folder
        with open(os.path.join(folder, "used.bin"), "wb") as f:
            f.write(b"\0" * used)
    os.mkdir(os.path.join(folders["m"], "sub"))
    inner = os.path.join(folders["m"], "inner")
    os.mkdir(inner)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % INNER, "tmpfs", inner], check=True)
    folders["inner"] = inner
    return folders, True


def figures_hold(folders):
    """Whether the volumes hold the figures the rows expect."""
    expected = {folder: (DRIVES[letter][0] - DRIVES[letter][1], DRIVES[letter][0])
                for letter, folder in folders.items() if letter in DRIVES}
    expected[folders["inner"]] = (INNER, INNER)
    for folder, (free, size) in expected.items():
        figures = os.statvfs(folder)
        if (figures.f_bavail * figures.f_frsize, figures.f_blocks * figures.f_frsize) != (free, size):
            return False
    return True


def start_prefix(base, folders):
    """Makes a Wine prefix with the drives linked, and starts its server,
    which stays up for the rows; the environment that runs in it, or None
    when the prefix could not be made."""
    prefix = os.path.join(base, "prefix")
    drives = {letter: folders[letter] for letter in DRIVES}
    return wine_env(prefix) if start_drive_prefix(prefix, drives, "-p30") else None


def run_bounded(program, args, env, volumes):
    """One run of Drovek.exe in the prefix, stopped when it is not over
    within its time limit and a wide margin: the volumes are torn down
    first, since a process waiting on one of them ends only then."""
    bound = time_limit_of(args) + MARGIN["wine"]
    process = subprocess.Popen(["wine", program] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        out, err = process.communicate(timeout=bound)
        return Result(process.returncode, out, err)
    except subprocess.TimeoutExpired:
        for volume in volumes:
            volume.tear_down()
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return Result(None, out, err, "still running after %d s" % bound)


def run(program, args, env, volumes=()):
    """A run of Drovek.exe in the prefix. Wine has been seen, rarely, to end
    a run with 1 and no output before the program ran: no row expects
    that, so such a run is run once more, and said so."""
    result = run_bounded(program, args, env, volumes)
    if silent_start("wine", result):
        note_rerun(args)
        result = run_bounded(program, args, env, volumes)
    return result


def errors_beside(out):
    """What standard error must hold beside the answer out: nothing beside
    an answer, and one reason beside an UNKNOWN line that is the whole
    answer (a run that had none to give). Beside an answer in which some
    volumes are UNKNOWN it is not looked at."""
    if not out.startswith(b"DISK UNKNOWN - "):
        return b""
    return one_diagnostic if b" | " not in out and out.count(b"\n") == 1 else None


def one_diagnostic(err):
    """Standard error of a run that answered UNKNOWN: one line, 'Drovek: '
    first."""
    if err.startswith(b"Drovek: ") and err.endswith(b"\r\n") and err.count(b"\n") == 1:
        return None
    return "is not one line that starts 'Drovek: '"


def check_batch(table, program, base, env):
    """The first row in a batch file in Wine's cmd.exe, '%' written '%%':
    its lines, and its exit code as ERRORLEVEL."""
    script = os.path.join(base, "drives.bat")
    with open(script, "w", newline="") as f:
        f.write("@ECHO OFF\r\n%s 10 %%%% m: n: /PLUGIN /WARN:20%%%%\r\nECHO level %%ERRORLEVEL%%\r\n"
                % windows_path(os.path.abspath(program)))
    done = subprocess.run(["wine", "cmd", "/c", windows_path(script)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, timeout=TIMEOUT,
                          start_new_session=True)
    args, out, code = rows()[0]
    expected = out + b"level %d\r\n" % code
    table.check("batch: " + " ".join(args), done.stdout == expected,
                "\n  expected %r\n  got      %r" % (expected, shown(done.stdout)))


def check_hung(table, program, env, volumes):
    """Two volumes whose daemon is stopped, named between the drives: each
    is UNKNOWN for want of an answer within the time limit, the drives
    answer all the same, and the run ends."""
    hung = []
    try:
        for _ in range(2):
            volume = volumes.mount([], stopped=True)
            if volume is None:
                return
            hung.append(volume)
        first, second = (windows_path(volume.path) for volume in hung)
        args = ["/TIMEOUT:3", "m:", first, "n:", second, "o:", "/PLUGIN"]
        late = "'%s' no answer within 3 s"
        out = answer("UNKNOWN", "%s; %s; 3 other volumes OK" % (late % first, late % second),
                     [item(label, NONE) for label in TEXT],
                     ["OK: " + TEXT["M:\\"], "UNKNOWN: " + late % first, "OK: " + TEXT["N:\\"],
                      "UNKNOWN: " + late % second, "OK: " + TEXT["O:\\"]])
        table.expect(" ".join(args), run(program, args, env, hung), 3, out)
    finally:
        for volume in hung:
            volume.tear_down()


def check_with_library(table, answered):
    """The Monitoring Plugins library reads the performance data of each
    answer's first line: as many items as the line has, each in bytes."""
    if subprocess.run(["perl", "-MMonitoring::Plugin::Performance", "-e", "1"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        table.skip("the library's parser: no Monitoring::Plugin::Performance (libmonitoring-plugin-perl)")
        return
    parser = os.path.join(os.path.dirname(os.path.abspath(__file__)), "perfdata.pl")
    for name, out in answered:
        first = out.split(b"\r\n")[0]
        if b" | " not in first:
            continue
        expected = [re.sub(rb"''", b"'", label) for label in re.findall(rb"'((?:[^']|'')*)'=", first)]
        done = subprocess.run(["perl", parser], input=first + b"\n", stdout=subprocess.PIPE, check=True)
        items = [line.split(b"\t") for line in done.stdout.splitlines()]
        ok = [fields[0] for fields in items] == expected and all(fields[2] == b"B" for fields in items)
        table.check("the library reads " + name, ok, "items %r of %r" % (items, first))


def main():
    parser = runner_arguments()
    parser.add_argument("--fs", help="the drovekfs program; without it the rows of volumes that hang are skipped")
    options = parser.parse_args()
    if options.runner != "wine":
        print("SKIP: drives and folder mounts are Drovek.exe's; run with --wine")
        return SKIP
    program = os.path.abspath(options.program)
    table = Rows()
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-drives-"))
    folders = {}
    env = None
    try:
        folders, mounted = mount_drives(base)
        if not mounted:
            table.skip("every row: mounting a tmpfs was refused (root is needed)")
        elif not figures_hold(folders):
            table.check("tmpfs figures", False, "the mounts do not hold the figures the rows expect")
        else:
            env = start_prefix(base, folders)
            if env is None:
                table.check("a Wine prefix of the run's own", False, "wine made no prefix")
            else:
                answered = []
                # Standard error: empty beside an answer, and the reason of
                # a run without one (a line with no performance data); not
                # looked at over every volume, since Wine itself writes
                # there about drive Z: (the build machine's root, whose
                # device it cannot read for the volume's label).
                checks = [(row, errors_beside(row[1])) for row in rows()]
                checks += [(row, None) for row in VOLUME_ROWS]
                for (args, out, code), err in checks:
                    result = run(program, args, env)
                    name = " ".join(args)
                    table.expect(name, result, code, out, err)
                    if code != 3 and mismatch(out, result.out) is None:
                        answered.append((name, result.out))
                check_batch(table, program, base, env)
                check_with_library(table, answered)
                fs = os.path.abspath(options.fs) if options.fs else None
                check_hung(table, program, env, Volumes(fs, base, table))
    finally:
        if env is not None:
            stop_drive_prefix(env["WINEPREFIX"])
        unmount(folders.get("inner"), None)
        for letter in DRIVES:
            unmount(folders.get(letter), None)
        if any(os.path.ismount(folder) for folder in folders.values()):
            table.check("every mount torn down", False, " ".join(folders.values()))
        else:
            shutil.rmtree(base, ignore_errors=True)
    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
