#!/usr/bin/env python3
"""drovek /VOLUMES /PLUGIN on a host of thousands of volumes, some of which
never answer.

    fleet.py path/to/drovek --fs path/to/drovekfs [--count N]

In a mount namespace of the script's own (unshare -m, every mount private,
so that nothing else on the machine sees a volume of it hang): N tmpfs (2,000
unless given), each of a size and an inode count of its own, and 20 drovekfs
volumes whose statfs is read and never answered. One run of
`drovek /VOLUMES /PLUGIN /TIMEOUT:5` must name every tmpfs with its exact
figures, in its line and its performance data (read back by the Monitoring
Plugins library's parser, perfdata.pl), name each drovekfs volume UNKNOWN
with no answer within 5 s, be UNKNOWN as a whole, and end within its limit
and one second, however many volumes hang. Once the hung volumes are freed,
no process of the program may be left. Then, on a dozen tmpfs of which some
are more than half full and drovekfs volumes that would be too,
`drovek 50 % /VOLUMES /EXCLUDE:fuse.drovekfs /PLUGIN` must be CRITICAL for
exactly those tmpfs.

The namespace also holds the machine's own mounts (copies of them, as they
were when it was made): every line about one of them must be well formed,
and may be in any state the figures give it, but the rows check exactly
only the volumes that this script mounted.

Needs root and /dev/fuse; where a namespace or a mount cannot be had the
run ends with code 77 (skipped), unless DROVEK_CI is set.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from common import (MARGIN, Rows, Volumes, detach, in_private_mounts, measured, mount_points, mount_tmpfs,
                    perfdata_items, perfdata_library, run_to_end)


LIMIT = 5
HUNG = 20
# The time limit is the run's: it ends within LIMIT and this much more,
# however many volumes hang.
ENDS_WITHIN = LIMIT + 1.0
PAGE = 4096


# ---- What the program writes about one volume --------------------------------------------------

class Answer:
    """A /VOLUMES answer taken apart: its state, summary and performance
    data, and for each volume line its state and description in order."""

    def __init__(self, out):
        self.problems = []
        text = out.decode(errors="replace")
        if not text.endswith("\n") or "\r" in text:
            self.problems.append("does not end each line with LF alone")
        lines = text.rstrip("\n").split("\n")
        first = re.fullmatch(r"DISK (OK|WARNING|CRITICAL|UNKNOWN) - (.*?)(?: \| (.*))?", lines[0])
        self.state, self.summary, self.perfdata = first.groups() if first else (None, None, None)
        if first is None:
            self.problems.append("line 1 is no plugin line: %r" % lines[0][:200])
        self.volumes = []
        for line in lines[1:]:
            found = re.fullmatch(r"(OK|WARNING|CRITICAL|UNKNOWN): (.+)", line)
            if found is None:
                self.problems.append("no volume line: %r" % line[:200])
            else:
                self.volumes.append(found.groups())

    def expected_summary(self):
        """The summary that the volume lines call for: the descriptions of
        the volumes that are not OK, worst first, and a count of the rest."""
        parts = [text for state in ("CRITICAL", "WARNING", "UNKNOWN") for s, text in self.volumes if s == state]
        ok = sum(1 for s, _ in self.volumes if s == "OK")
        if not parts:
            return "%d volumes OK" % ok
        if ok:
            parts.append("%d other volume%s OK" % (ok, "" if ok == 1 else "s"))
        return "; ".join(parts)

    def worst(self):
        for state in ("CRITICAL", "WARNING", "UNKNOWN"):
            if any(s == state for s, _ in self.volumes):
                return state
        return "OK"


def check_shape(table, name, answer, code, result):
    """What every /VOLUMES answer must be: well formed, its state the worst
    of its volumes' and the exit code's, its summary the one its volume
    lines call for."""
    codes = {"OK": 0, "WARNING": 1, "CRITICAL": 2, "UNKNOWN": 3}
    table.check(name + ": well formed", not answer.problems, "\n  " + "\n  ".join(answer.problems[:10]))
    table.check(name + ": exit %d" % code, result.code == code and codes.get(answer.state) == code,
                "exit %s, state %s; stderr %r" % (result.code, answer.state, result.err[-300:]))
    table.check(name + ": the state is the worst volume's", answer.state == answer.worst(),
                "%s, worst %s" % (answer.state, answer.worst()))
    expected = answer.expected_summary()
    table.check(name + ": the summary", answer.summary == expected,
                "\n  got      %r\n  expected %r" % ((answer.summary or "")[:600], expected[:600]))
    table.check(name + ": nothing on standard error", result.err == b"", repr(result.err[-300:]))


def ours_in_order(table, name, answer, labels, lines):
    """The volume lines about the volumes of labels (in the order they were
    mounted): exactly lines, in that order."""
    mine = set(labels)
    described = [(state, text) for state, text in answer.volumes if volume_of(text) in mine]
    wrong = [(got, want) for got, want in zip(described, lines) if got != want]
    table.check(name + ": a line for each of our %d volumes, in mount order" % len(lines),
                len(described) == len(lines) and not wrong,
                "%d lines of ours for %d volumes; first differences %r" % (len(described), len(lines), wrong[:3]))


def volume_of(text):
    """The label a description names."""
    found = (re.fullmatch(r".* free on (.+) \([0-9.]+ %(?:, inodes [0-9.]+ %)?\)", text)
             or re.fullmatch(r"'(.+)' .*", text) or re.fullmatch(r"(.+) not mounted", text))
    return found.group(1) if found else None


def check_perfdata(table, name, answer, expected):
    """The items of the performance data, as the library reads them: one
    pair for each measured volume (and only those); for ours (expected: the
    items by label) exactly as given."""
    items = perfdata_items(("| " + answer.perfdata) if answer.perfdata else "|")
    if items is None:
        table.check(name + ": the library reads the performance data", False, (answer.perfdata or "")[:300])
        return
    by_label = {item[0]: item for item in items}
    table.check(name + ": every label once", len(by_label) == len(items), "%d items, %d labels" % (
        len(items), len(by_label)))
    wrong = [(label, by_label.get(label), item) for label, item in expected.items() if by_label.get(label) != item]
    table.check(name + ": our %d items exact" % len(expected), not wrong,
                "%d wrong; first (label, got, expected): %r" % (len(wrong), wrong[:3]))
    measured_labels = {volume_of(text) for state, text in answer.volumes if " free on " in text}
    volume_labels = {item[0] for item in items if item[2] == "B"}
    table.check(name + ": an item in bytes for each measured volume, and only those",
                volume_labels == measured_labels,
                "items without a line %r; lines without an item %r" % (
                    sorted(volume_labels - measured_labels)[:5], sorted(measured_labels - volume_labels)[:5]))
    order = [item[0] for item in items if item[0] in expected]
    table.check(name + ": our items in mount order", order == [label for label in expected],
                "first %r" % order[:6])


# ---- The volumes ------------------------------------------------------------------------------

def fleet_sizes(count):
    """(bytes, inodes) of each tmpfs: all different, from 64 KB to some TB."""
    return [(PAGE * (16 + i + i ** 3 // 8), 1000 + i) for i in range(count)]


def mount_fleet(table, folder, sizes):
    """Mounts the tmpfs of sizes under folder, in order; their paths, or
    None when the first is refused (then nothing is mounted)."""
    os.mkdir(folder)
    paths = []
    started = time.monotonic()
    for i, (size, inodes) in enumerate(sizes):
        path = os.path.join(folder, "t%04d" % i)
        os.mkdir(path)
        try:
            mount_tmpfs(path, "size=%d,nr_inodes=%d" % (size, inodes))
        except OSError as error:
            if not paths:
                table.skip("the fleet: a tmpfs cannot be mounted here (%s)" % error)
                return None
            raise
        paths.append(path)
    print("note: mounted %d tmpfs in %.2f s" % (len(paths), time.monotonic() - started))
    return paths


def fill(path, pages):
    """Writes pages pages to a file on the tmpfs at path (an empty file for
    none): the root and the file take two of its inodes."""
    with open(os.path.join(path, "data"), "wb") as f:
        for _ in range(pages):
            f.write(b"\xa5" * PAGE)


def drovek_processes(program):
    """The processes, zombies aside, that run the program's image."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) != program:
                continue
            with open("/proc/%s/stat" % entry) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(int(entry))
        except OSError:
            pass
    return found


def timed_run(program, args, volumes=()):
    started = time.monotonic()
    result = run_to_end([program] + args, LIMIT + MARGIN["native"], volumes=volumes)
    return result, time.monotonic() - started


# ---- The rows ---------------------------------------------------------------------------------

def check_fleet(table, program, base, volumes, count):
    """Thousands of tmpfs and volumes that never answer, in one run."""
    sizes = fleet_sizes(count)
    paths = mount_fleet(table, os.path.join(base, "fleet"), sizes)
    if paths is None:
        return
    hung = []
    try:
        for _ in range(HUNG):
            volume = volumes.mount(["--statfs=block"])
            if volume is None:
                break
            hung.append(volume)
        if len(hung) < HUNG:
            return
        args = ["/VOLUMES", "/PLUGIN", "/TIMEOUT:%d" % LIMIT]
        name = "%d tmpfs and %d hung: %s" % (count, HUNG, " ".join(args))
        result, took = timed_run(program, args, hung)
        print("note: %s took %.2f s" % (name, took))
        table.check(name + ": ends within %.0f s" % ENDS_WITHIN, result.note is None and took <= ENDS_WITHIN,
                    "took %.2f s%s" % (took, "; " + result.note if result.note else ""))
        answer = Answer(result.out)
        check_shape(table, name, answer, 3, result)
        lines = [("OK", measured(path, size, size, inodes - 1, inodes)) for path, (size, inodes) in zip(paths, sizes)]
        lines += [("UNKNOWN", "'%s' no answer within %d s" % (volume.path, LIMIT)) for volume in hung]
        ours_in_order(table, name, answer, paths + [volume.path for volume in hung], lines)
        expected = {}
        for path, (size, inodes) in zip(paths, sizes):
            expected[path] = [path, str(size), "B", "", "", "0", str(size), "0"]
            expected[path + " inodes"] = [path + " inodes", str(inodes - 1), "", "", "", "0", str(inodes), "0"]
        if perfdata_library():
            check_perfdata(table, name, answer, expected)
        else:
            table.skip("the performance data: no Monitoring::Plugin::Performance (libmonitoring-plugin-perl)")
        left = drovek_processes(program)
        print("note: %d processes of the program while the volumes hang" % len(left))
    finally:
        # Killing a daemon aborts its connection: every question waiting
        # on it fails, and a prober in one ends.
        for volume in hung:
            volume.tear_down()
        deadline = time.monotonic() + 10
        while drovek_processes(program) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = drovek_processes(program)
        table.check("no process of the program is left once the hung volumes are freed", not left,
                    "%d left: %r" % (len(left), left[:10]))
        for path in paths:
            detach(path)


# (name, pages of the tmpfs, pages written): free less than half of the
# size is CRITICAL at 50 %; exactly half is not.
HALF_ROWS = [
    ("empty", 512, 0),
    ("half", 256, 128),
    ("past-half", 256, 129),
    ("third", 384, 128),
    ("most", 300, 290),
    ("quarter-left", 1024, 768),
    ("full", 64, 64),
    ("just-under", 2048, 1023),
    ("small-full", 16, 9),
    ("large", 4096, 2047),
    ("odd", 333, 167),
    ("odd-half", 333, 166),
]


def check_half_full(table, program, base, volumes):
    """A threshold over /VOLUMES: exactly the tmpfs with less than half of
    their size free are CRITICAL; drovekfs volumes, which would be (a
    quarter free), are left out by their type."""
    folder = os.path.join(base, "half")
    os.mkdir(folder)
    paths = []
    excluded = []
    try:
        for name, pages, used in HALF_ROWS:
            path = os.path.join(folder, name)
            os.mkdir(path)
            mount_tmpfs(path, "size=%d,nr_inodes=100" % (pages * PAGE))
            paths.append(path)
            fill(path, used)
        figures = [os.statvfs(path) for path in paths]
        fixture = [(path, f.f_bavail * f.f_frsize, (pages - used) * PAGE)
                   for path, f, (_, pages, used) in zip(paths, figures, HALF_ROWS)
                   if f.f_bavail * f.f_frsize != (pages - used) * PAGE or f.f_blocks * f.f_frsize != pages * PAGE]
        table.check("the half-full tmpfs hold what was written", not fixture, repr(fixture))
        for _ in range(2):
            volume = volumes.mount([])
            if volume is None:
                return
            excluded.append(volume)
        types = {line.split(" - ")[1].split()[0] for line in open("/proc/self/mountinfo")
                 if line.split()[4] == excluded[0].path}
        table.check("a drovekfs mount is of type fuse.drovekfs", types == {"fuse.drovekfs"}, repr(types))
        args = ["50", "%", "/VOLUMES", "/EXCLUDE:fuse.drovekfs", "/PLUGIN"]
        name = " ".join(args)
        result, _ = timed_run(program, args)
        answer = Answer(result.out)
        check_shape(table, name, answer, 2, result)
        lines = []
        expected = {}
        for path, (_, pages, used) in zip(paths, HALF_ROWS):
            size, free = pages * PAGE, (pages - used) * PAGE
            state = "CRITICAL" if free * 2 < size else "OK"
            lines.append((state, measured(path, free, size, 98, 100)))
            expected[path] = [path, str(free), "B", "", "%d:" % (size // 2), "0", str(size),
                              "2" if state == "CRITICAL" else "0"]
            expected[path + " inodes"] = [path + " inodes", "98", "", "", "", "0", "100", "0"]
        ours_in_order(table, name, answer, paths, lines)
        named = [text for _, text in answer.volumes if any(volume.path in text for volume in excluded)]
        table.check(name + ": no line names an excluded volume", not named, repr(named))
        # The machine's own volumes may be CRITICAL too, but only where
        # their figures say so.
        foreign = [volume_of(text) for state, text in answer.volumes
                   if state == "CRITICAL" and volume_of(text) not in paths]
        wrong = []
        for label in foreign:
            f = os.statvfs(label)
            if f.f_bavail * 2 >= f.f_blocks:
                wrong.append((label, f.f_bavail, f.f_blocks))
        table.check(name + ": any other volume CRITICAL has less than half free", not wrong, repr(wrong))
        if perfdata_library():
            check_perfdata(table, name, answer, expected)
    finally:
        for volume in excluded:
            volume.tear_down()
        for path in paths:
            detach(path)


def check_beside_hung(table, program, base, volumes):
    """A volume short of a threshold beside one that never answers: the
    run is as bad as the first, which the summary names first, and ends
    within its limit."""
    folder = os.path.join(base, "beside")
    os.mkdir(folder)
    full = os.path.join(folder, "full")
    os.mkdir(full)
    mount_tmpfs(full, "size=%d,nr_inodes=100" % (64 * PAGE))
    hung = []
    try:
        fill(full, 60)
        limit = 3
        rows = [(["10", "%"], "CRITICAL", 2), (["/WARN:10%"], "WARNING", 1)]
        for threshold, state, code in rows:
            # A volume of the row's own: on one that an earlier check still
            # waits on, a check answers at once, as prober.py shows.
            hung.append(volumes.mount(["--statfs=block"]))
            if hung[-1] is None:
                return
            args = threshold + [hung[-1].path, full, "/PLUGIN", "/TIMEOUT:%d" % limit]
            name = " ".join(args)
            started = time.monotonic()
            result = run_to_end([program] + args, limit + MARGIN["native"], volumes=[hung[-1]])
            took = time.monotonic() - started
            table.check(name + ": ends within %d s" % (limit + 1), result.note is None and took <= limit + 1,
                        "took %.2f s" % took)
            answer = Answer(result.out)
            check_shape(table, name, answer, code, result)
            lines = [("UNKNOWN", "'%s' no answer within %d s" % (hung[-1].path, limit)),
                     (state, measured(full, 4 * PAGE, 64 * PAGE, 98, 100))]
            ours_in_order(table, name, answer, [hung[-1].path, full], lines)
    finally:
        for volume in hung:
            if volume is not None:
                volume.tear_down()
        detach(full)


def check_doubles(table, program, base, volumes):
    """Volumes that the mount table lists more than once, or not as they
    are: a tmpfs bound again at a longer root whose name holds '=' is one
    volume, named by its own root; a tmpfs mounted over another is the one
    in sight; a volume of size 0 has no space to check. A path named on
    the '=' root is that root, its label escaped in the performance data."""
    folder = os.path.join(base, "doubles")
    os.mkdir(folder)
    own, bound, under = os.path.join(folder, "own"), os.path.join(folder, "bound=again"), os.path.join(folder, "over")
    mounted = []
    zero = None
    try:
        for path in (own, bound, under):
            os.mkdir(path)
        mount_tmpfs(own, "size=%d,nr_inodes=100" % (32 * PAGE))
        mounted.append(own)
        subprocess.run(["mount", "--bind", own, bound], check=True)
        mounted.append(bound)
        mount_tmpfs(under, "size=%d,nr_inodes=100" % (8 * PAGE))
        mounted.append(under)
        mount_tmpfs(under, "size=%d,nr_inodes=50" % (16 * PAGE))
        mounted.append(under)
        zero = volumes.mount(["--figures=zero"])
        if zero is None:
            return
        args = ["/VOLUMES", "/PLUGIN"]
        result, _ = timed_run(program, args)
        answer = Answer(result.out)
        lines = [("OK", measured(own, 32 * PAGE, 32 * PAGE, 99, 100)),
                 ("OK", measured(under, 16 * PAGE, 16 * PAGE, 49, 50))]
        ours_in_order(table, "doubles: /VOLUMES /PLUGIN", answer, [own, bound, under, zero.path], lines)
        args = [os.path.join(bound, "x"), "/PLUGIN"]
        os.mkdir(os.path.join(own, "x"))
        result, _ = timed_run(program, args)
        label = bound.replace("=", "\\x3d")
        items = perfdata_items(b"| " + result.out.split(b" | ", 1)[1]) if b" | " in result.out else None
        table.check("doubles: a path on the '=' root: OK, named by that root", result.code == 0 and
                    result.out.startswith(b"DISK OK - 128.000 KB free on " + bound.encode() + b" ("),
                    repr(result.out[:300]))
        if perfdata_library():
            table.check("doubles: the '=' label as the library reads it", items is not None and
                        items[0][:3] == [label, str(32 * PAGE), "B"], repr(items))
    finally:
        if zero is not None:
            zero.tear_down()
        for path in reversed(mounted):
            detach(path)


def check_past_old_limit(table, program, base, count):
    """A host of more mounts than a check once held (8,192) is answered
    whole: each of count tmpfs once, with its figures, and nothing left
    out."""
    folder = os.path.join(base, "many")
    sizes = [(4 * PAGE, 16)] * count
    paths = mount_fleet(table, folder, sizes)
    if paths is None:
        return
    try:
        args = ["/VOLUMES", "/PLUGIN", "/TIMEOUT:20"]
        name = "%d tmpfs: %s" % (count, " ".join(args))
        result, took = timed_run(program, args)
        print("note: %s took %.2f s" % (name, took))
        answer = Answer(result.out)
        table.check(name + ": well formed", not answer.problems, "\n  " + "\n  ".join(answer.problems[:10]))
        table.check(name + ": nothing left out", b"left out" not in result.out, repr(result.out[:300]))
        described = {}
        for state, text in answer.volumes:
            label = volume_of(text)
            described[label] = described.get(label, []) + [(state, text)]
        wrong = [path for path in paths if described.get(path) != [("OK", measured(path, 4 * PAGE, 4 * PAGE, 15, 16))]]
        table.check(name + ": each of the %d tmpfs once, with its figures" % count, not wrong,
                    "%d wrong, first %r: %r" % (len(wrong), wrong[:1], [described.get(p) for p in wrong[:1]]))
    finally:
        for path in paths:
            detach(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--fs", help="the drovekfs program; without it nothing runs")
    parser.add_argument("--count", type=int, default=2000, help="how many tmpfs the fleet has")
    parser.add_argument("--many", type=int, default=20000, help="how many tmpfs the host of many mounts has")
    options = parser.parse_args()
    program = os.path.realpath(options.program)
    table = Rows()
    if not in_private_mounts():
        table.skip("everything: no mount namespace can be made here (unshare -m; root is needed)")
        return table.verdict()
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-fleet-"))
    try:
        # Everything below lies on a tmpfs of the run's own: thousands of
        # folders, and the daemons' logs.
        mount_tmpfs(base, "size=16m")
    except OSError as error:
        os.rmdir(base)
        table.skip("everything: a tmpfs cannot be mounted here (%s)" % error)
        return table.verdict()
    try:
        volumes = Volumes(options.fs and os.path.abspath(options.fs), base, table)
        if volumes.skipped:
            return table.verdict()
        started = time.monotonic()
        check_fleet(table, program, base, volumes, options.count)
        check_half_full(table, program, base, volumes)
        check_beside_hung(table, program, base, volumes)
        check_doubles(table, program, base, volumes)
        check_past_old_limit(table, program, base, options.many)
        print("note: the rows took %.1f s" % (time.monotonic() - started))
    finally:
        left = [path for path in mount_points() if path.startswith(base + "/")]
        table.check("every mount of the rows is gone", not left, " ".join(left[:10]))
        detach(base)
        os.rmdir(base)
    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
