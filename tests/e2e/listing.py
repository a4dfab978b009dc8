#!/usr/bin/env python3
"""drovek /LIST on real volumes, each format read by a real parser.

    listing.py --native path/to/drovek [--fs path/to/drovekfs]
    listing.py --wine path/to/Drovek.exe

Natively, in a mount namespace of the script's own: tmpfs volumes of known
sizes (one with room, one nearly full, one whose mount point holds a comma,
a quote, a line feed and a byte that is no UTF-8), a path that names
nothing, a folder that is no volume's root, and a drovekfs volume whose
statfs is never answered. The CSV records are read by python's csv module,
the JSON document by python's json module and by jq, the metrics by the
Prometheus client library's parser (Debian's python3-prometheus-client);
then a real node_exporter, listening on the loopback only with its
textfile collector alone, reads drovek's file, and one scrape must give
drovek's series back, the hung volume's drovek_volume_answered 0 among
them, with no error from the collector. The table's figures are df -h's.

Under Wine: tmpfs volumes of known sizes as drives M: and N: of a prefix of
the script's own; the table, the CSV records and the JSON document of
Drovek.exe, with CR LF line ends, read by the same parsers.

Needs root (mounts); where a namespace, a mount, the parsers or the
exporter cannot be had the rows are skipped (exit 77), unless DROVEK_CI is
set.
"""
import csv
import ctypes
import datetime
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from common import (MARGIN, SKIP, Rows, Volumes, detach, earlier_check, in_private_mounts, mount_tmpfs, run_to_end,
                    runner_arguments, start_drive_prefix, stop_drive_prefix, wine_env)

PAGE = 4096
MIB = 1 << 20
LIMIT = 3
CSV_HEAD = ["time", "volume", "type", "size", "used", "free", "free_percent", "inodes", "free_inodes", "state"]
EXPORTER = "/usr/bin/prometheus-node-exporter"


_libc = ctypes.CDLL(None, use_errno=True)


def mount_bytes(path, options):
    """Mounts a tmpfs on path, a name of any bytes (mount_tmpfs takes text
    that is UTF-8)."""
    if _libc.mount(b"tmpfs", os.fsencode(path), b"tmpfs", 0, options.encode()) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), path)


def detach_bytes(path):
    _libc.umount2(os.fsencode(path), 2)  # MNT_DETACH


# ---- What the figures must be ---------------------------------------------------------

class Known:
    """A tmpfs of a known size with a known number of bytes written: the
    figures drovek must give, checked against statvfs too."""

    def __init__(self, path, size, written, inodes):
        self.path = path
        self.size = size
        self.written = written
        self.inodes = inodes

    def figures(self):
        """(size, used, free, inodes, free inodes): the root and one file
        take two inodes."""
        return (self.size, self.written, self.size - self.written, self.inodes, self.inodes - 2)

    def held(self):
        f = os.statvfs(self.path)
        return (f.f_blocks * f.f_frsize, (f.f_blocks - f.f_bfree) * f.f_frsize, f.f_bavail * f.f_frsize, f.f_files,
                f.f_ffree) == self.figures()


def free_percent(known):
    size, _, free, _, _ = known.figures()
    return "%.2f" % (free / size * 100.0)


def iso_time_between(text, before, after):
    """Whether text is ISO 8601 UTC time ('2026-12-18T12:34:56Z') between
    the two moments (seconds), to the second."""
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text):
        return False
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc).timestamp()
    return int(before) <= moment <= after + 1


def run(runner, program, args, volumes=(), env=None):
    """One run, bounded by its limit and a wide margin; (result, seconds
    before, seconds after)."""
    command = ([program] if runner == "native" else ["wine", program]) + args
    before = time.time()
    if env is None:
        result = run_to_end(command, LIMIT + MARGIN[runner], volumes=volumes)
    else:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, timeout=LIMIT + MARGIN[runner], start_new_session=True)
        result = type("Result", (), {"code": done.returncode, "out": done.stdout, "err": done.stderr, "note": None})
    return result, before, time.time()


def decoded(out, runner):
    """Standard output as text, each line end checked as the system's and
    taken off; bytes that are no UTF-8 kept as the csv module can take them."""
    end = b"\n" if runner == "native" else b"\r\n"
    lines_ok = out.endswith(end) and (runner == "native" or b"\n" not in out.replace(b"\r\n", b""))
    return out.replace(b"\r\n", b"\n").decode("utf-8", "surrogateescape"), lines_ok


# ---- CSV -----------------------------------------------------------------------------------

def check_csv(table, name, runner, result, before, after, expected):
    """The records read by python's csv module: the header, the same time
    in each record, within the run, and each volume's record as expected
    (a dict by volume of the fields after the time)."""
    text, lines_ok = decoded(result.out, runner)
    table.check(name + ": each line ends as the system's do", lines_ok, repr(result.out[-40:]))
    rows = list(csv.reader(io.StringIO(text, newline="")))
    table.check(name + ": the header", rows[:1] == [CSV_HEAD], repr(rows[:1]))
    records = rows[1:]
    table.check(name + ": ten fields in every record", all(len(r) == 10 for r in records), repr(records[:3]))
    times = {r[0] for r in records}
    table.check(name + ": one time, within the run", len(times) == 1 and iso_time_between(min(times), before, after),
                repr(times))
    by_volume = {r[1]: r[2:] for r in records if len(r) == 10}
    for volume, fields in expected.items():
        table.check("%s: the record of %r" % (name, volume), by_volume.get(volume) == fields,
                    "\n  expected %r\n  got      %r" % (fields, by_volume.get(volume)))
    return [r[1] for r in records]


def csv_fields(known, type_name="tmpfs", inodes=True):
    size, used, free, count, free_count = known.figures()
    return [type_name, str(size), str(used), str(free), free_percent(known), str(count) if inodes else "",
            str(free_count) if inodes else "", "ok"]


def no_figures(reason, type_name=""):
    return [type_name, "", "", "", "", "", "", reason]


# ---- JSON ----------------------------------------------------------------------------------

def json_object(volume, known, type_name="tmpfs", inodes=True):
    size, used, free, count, free_count = known.figures()
    return {"volume": volume, "type": type_name, "state": "ok", "size": size, "used": used, "free": free,
            "free_percent": float(free_percent(known)), "inodes": count if inodes else None,
            "free_inodes": free_count if inodes else None}


def json_none(volume, reason, type_name=""):
    return {"volume": volume, "type": type_name, "state": reason, "size": None, "used": None, "free": None,
            "free_percent": None, "inodes": None, "free_inodes": None}


def check_json(table, name, runner, result, before, after, expected):
    """The document read by python's json module (strictly as UTF-8) and by
    jq: each volume's object as expected (in that order), the time within
    the run, one object a line."""
    text, lines_ok = decoded(result.out, runner)
    table.check(name + ": each line ends as the system's do", lines_ok, repr(result.out[-40:]))
    try:
        document = json.loads(result.out.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        table.check(name + ": python's json reads it", False, "%s: %r" % (error, result.out[:300]))
        return
    table.check(name + ": the time, within the run", iso_time_between(document.get("time", ""), before, after),
                repr(document.get("time")))
    volumes = document.get("volumes", [])
    table.check(name + ": one object a line", len(text.split("\n")) == len(volumes) + 3, repr(text[:300]))
    table.check(name + ": the objects, in order", volumes == expected,
                "\n  expected %r\n  got      %r" % (expected, volumes))
    if shutil.which("jq") is None:
        table.skip(name + ": jq (Debian's jq) is not installed")
        return
    done = subprocess.run(["jq", "-c", ".volumes[] | [.volume, .state, .size, .free_inodes]"], input=result.out,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()] if done.returncode == 0 else None
    want = [[v["volume"], v["state"], v["size"], v["free_inodes"]] for v in expected]
    table.check(name + ": jq reads the same", got == want,
                "\n  jq %s %r\n  expected %r" % (done.returncode, got or done.stderr[:300], want))


# ---- Metrics --------------------------------------------------------------------------------

def prometheus_parser():
    try:
        from prometheus_client.parser import text_string_to_metric_families
        return text_string_to_metric_families
    except ImportError:
        return None


def samples_of(text, parser):
    """{(name, volume): value} and the families' names in order, as the
    Prometheus client library reads the text."""
    samples = {}
    names = []
    for family in parser(text):
        names.append(family.name)
        for sample in family.samples:
            samples[(sample.name, sample.labels.get("volume"))] = sample.value
    return samples, names


def expected_samples(ours, hung, missing):
    """The samples of our volumes: (name, volume) -> value."""
    samples = {("drovek_volume_answered", hung): 0, ("drovek_volume_answered", missing): 0}
    for label, known in ours.items():
        size, used, free, count, free_count = known.figures()
        for family, value in (("answered", 1), ("size_bytes", size), ("used_bytes", used), ("free_bytes", free),
                              ("inodes", count), ("free_inodes", free_count)):
            samples[("drovek_volume_" + family, label)] = value
    return samples


def check_samples(table, name, samples, expected, hung):
    wrong = [(key, samples.get(key), value) for key, value in expected.items() if samples.get(key) != value]
    table.check(name + ": our volumes' samples", not wrong, "%d wrong, first (key, got, expected) %r" % (
        len(wrong), wrong[:4]))
    figures = [key for key in samples if key[1] == hung and key[0] != "drovek_volume_answered"]
    table.check(name + ": the hung volume has no figures", not figures, repr(figures))


def check_metrics(table, name, result, ours, hung, missing, before, after):
    parser = prometheus_parser()
    if parser is None:
        table.skip(name + ": no prometheus_client (Debian's python3-prometheus-client) for " + sys.executable)
        return
    try:
        samples, names = samples_of(result.out.decode("utf-8"), parser)
    except (UnicodeDecodeError, ValueError) as error:
        table.check(name + ": the Prometheus client's parser reads it", False, "%s: %r" % (error, result.out[:300]))
        return
    check_samples(table, name, samples, expected_samples(ours, hung, missing), hung)
    table.check(name + ": each family once", len(names) == len(set(names)), repr(names))
    stamp = samples.get(("drovek_run_timestamp_seconds", None))
    table.check(name + ": the run's timestamp", stamp is not None and int(before) <= stamp <= after + 1, repr(stamp))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port, bound=30):
    """/metrics of the exporter on the loopback, once it answers; None when
    it does not within bound seconds."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as response:
                return response.read().decode("utf-8")
        except OSError:
            time.sleep(0.2)
    return None


def check_exporter(table, program, base, ours, odd_path, hung, missing, volumes):
    """drovek writes its file as the README's crontab line does; the
    textfile collector of a real node_exporter reads it, and one scrape
    gives drovek's series back, the hung volume's 0 among them."""
    parser = prometheus_parser()
    if not os.access(EXPORTER, os.X_OK) or parser is None:
        table.skip("node_exporter: %s or prometheus_client is missing (prometheus-node-exporter, "
                   "python3-prometheus-client)" % EXPORTER)
        return
    folder = os.path.join(base, "textfile")
    os.mkdir(folder)
    # The README's crontab line: the file is put in place whenever drovek
    # wrote it whole (its last line is the run's timestamp), a volume that
    # did not answer or a path that names nothing included.
    line = ('dir=$1; shift; "$0" "$@" > "$dir/drovek.prom.$$"; '
            'grep -q "^drovek_run_timestamp_seconds " "$dir/drovek.prom.$$" && '
            'mv "$dir/drovek.prom.$$" "$dir/drovek.prom"')
    names = [label for label in ours if "\ufffd" not in label] + [odd_path, hung, missing]
    result = run_to_end(["sh", "-c", line, program, folder, "/LIST"] + names + ["/METRICS", "/TIMEOUT:%d" % LIMIT],
                        LIMIT + MARGIN["native"], volumes=volumes)
    written = os.listdir(folder)
    table.check("the crontab line puts drovek.prom in place", written == ["drovek.prom"] and result.code == 0,
                "%r, exit %s, stderr %r" % (written, result.code, result.err))
    port = free_port()
    exporter = subprocess.Popen([EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + folder,
                                 "--web.listen-address=127.0.0.1:%d" % port],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
    try:
        text = scrape(port)
        table.check("node_exporter answers on 127.0.0.1:%d" % port, text is not None, "")
        if text is None:
            return
        samples, _ = samples_of(text, parser)
        check_samples(table, "node_exporter's scrape", samples, expected_samples(ours, hung, missing), hung)
        table.check("node_exporter's textfile collector reports no error",
                    samples.get(("node_textfile_scrape_error", None)) == 0,
                    repr([line for line in text.splitlines() if "textfile" in line][:10]))
        mtime = [key for key in samples if key[0] == "node_textfile_mtime_seconds"]
        table.check("node_exporter read drovek.prom", len(mtime) == 1, repr(mtime))
    finally:
        exporter.terminate()
        try:
            exporter.wait(timeout=30)
        except subprocess.TimeoutExpired:
            exporter.kill()
            exporter.wait()
        errors = exporter.stderr.read().decode(errors="replace")
        exporter.stderr.close()
        problems = [line for line in errors.splitlines() if "level=error" in line or "textfile" in line and "err" in line]
        table.check("node_exporter logs no error", not problems, "\n  " + "\n  ".join(problems[:5]))


# ---- The table -----------------------------------------------------------------------------

def df_figures(path):
    """Size, used, available and use % of path as df -h writes them."""
    done = subprocess.run(["df", "-h", "--output=size,used,avail,pcent", path], stdout=subprocess.PIPE,
                          env=dict(os.environ, LC_ALL="C"))
    return done.stdout.decode().splitlines()[1].split()


def check_table(table, name, result, rows):
    """Each of rows (label, type, figures as df -h writes them, or a
    reason): a row of the table that says so."""
    text = result.out.decode("utf-8", "replace")
    lines = text.split("\n")
    table.check(name + ": the header", lines[0].split()[:6] == ["Volume", "Type", "Size", "Used", "Avail", "Use%"],
                repr(lines[0]))
    table.check(name + ": no line past 79 columns", all(len(line) <= 79 for line in lines), repr(lines[:3]))
    for label, type_name, expected in rows:
        found = [line for line in lines if line.startswith(label + " ")]
        if isinstance(expected, str):
            # A reason too long for the rest of its line stands beneath it.
            named = (label + "  " + type_name) if type_name else label
            beneath = [lines[i + 1] for i in range(len(lines) - 1) if lines[i] == named]
            ok = (len(found) == 1 and re.fullmatch(re.escape(label) + r" +" + re.escape(type_name) + " +" +
                                                   re.escape(expected), found[0]) is not None) or \
                 (not found and beneath == ["    " + expected])
            found = found or beneath
        else:
            ok = len(found) == 1 and found[0].split()[1:6] == [type_name] + expected
        table.check("%s: the row of %s" % (name, label), ok, "\n  expected %r %r\n  got      %r" % (
            type_name, expected, found))


# ---- Natively ------------------------------------------------------------------------------

def mount_known(path, size, written, inodes):
    os.mkdir(path)
    mount_tmpfs(path, "size=%d,nr_inodes=%d" % (size, inodes))
    with open(os.path.join(path, "data"), "wb") as f:
        f.write(b"\xa5" * written)
    return Known(path, size, written, inodes)


def native_rows(table, program, fs, base):
    roomy = short = odd = None
    hung = None
    volumes = Volumes(fs, base, table)
    try:
        hung_volume = volumes.mount(["--statfs=block"])
        if hung_volume is None:
            return
        hung = hung_volume.path
        roomy = mount_known(os.path.join(base, "roomy"), 64 * MIB, MIB, 1000)
        short = mount_known(os.path.join(base, "short"), 4 * MIB, 4 * MIB - 64 * 1024, 100)
        # A comma, a quote, a line feed and a byte that is no UTF-8: the
        # mount table escapes the line feed; every format takes the rest.
        odd_path = os.path.join(base, "odd,\"na\nme").encode() + b"\xff"
        os.mkdir(odd_path)
        mount_bytes(odd_path, "size=%d,nr_inodes=50" % (2 * MIB))
        odd = Known(os.fsdecode(odd_path), 2 * MIB, 0, 50)
        odd.written = 0
        with open(os.path.join(odd_path, b"data"), "wb"):
            pass
        plain = os.path.join(base, "plain")
        os.mkdir(plain)
        missing = os.path.join(base, "gone")
        table.check("the tmpfs hold the figures the rows expect", all(k.held() for k in (roomy, short, odd)),
                    repr([os.statvfs(k.path) for k in (roomy, short, odd)]))
        odd_label = odd.path  # as csv reads it back (surrogateescape)
        odd_json = odd_path[:-1].decode() + "\ufffd"
        names = [roomy.path, short.path, odd.path, missing, hung]
        args = ["/LIST"] + names + ["/TIMEOUT:%d" % LIMIT]
        why_missing = b"Drovek: '%s': was not found\n" % missing.encode()

        result, before, after = run("native", program, args + ["/CSV"], [hung_volume])
        table.check("/CSV: exit 2 and why", result.code == 2 and result.err == why_missing,
                    "exit %s, stderr %r" % (result.code, result.err))
        check_csv(table, "/CSV", "native", result, before, after, {
            roomy.path: csv_fields(roomy), short.path: csv_fields(short), odd_label: csv_fields(odd),
            missing: no_figures("was not found"), hung: no_figures("no answer within %d s" % LIMIT)})
        first_started, first_ended = before, after

        # The first check's prober still waits on the hung volume: every
        # later one answers for it at once, saying since when.
        result, before, after = run("native", program, args + ["/JSON"], [hung_volume])
        table.check("/JSON: exit 2", result.code == 2, "exit %s, stderr %r" % (result.code, result.err))
        earlier = earlier_check(result.out, first_started, first_ended)
        table.check("/JSON: the hung volume, waited on since the first check", earlier is not None,
                    repr(result.out[-200:]))
        earlier = earlier or "no answer within %d s" % LIMIT
        table.check("/JSON: at once", after - before < LIMIT, "%.2f s" % (after - before))
        check_json(table, "/JSON", "native", result, before, after, [
            json_object(roomy.path, roomy), json_object(short.path, short), json_object(odd_json, odd),
            json_none(missing, "was not found"), json_none(hung, earlier)])

        result, before, after = run("native", program, args + ["/METRICS"], [hung_volume])
        table.check("/METRICS: exit 2", result.code == 2, "exit %s, stderr %r" % (result.code, result.err))
        ours = {roomy.path: roomy, short.path: short, odd_json: odd}
        check_metrics(table, "/METRICS", result, ours, hung, missing, before, after)

        # The table, whose figures are df -h's; a hung volume is a row with
        # its reason, and so is one not mounted.
        result, _, _ = run("native", program, ["/LIST", roomy.path, short.path, plain, hung, "/MOUNTED",
                                               "/TIMEOUT:%d" % LIMIT], [hung_volume])
        table.check("the table: exit 2 and why", result.code == 2 and result.err == (
            b"Drovek: '%s': not mounted\n" % plain.encode()), "exit %s, stderr %r" % (result.code, result.err))
        check_table(table, "the table", result, [
            (roomy.path, "tmpfs", df_figures(roomy.path)), (short.path, "tmpfs", df_figures(short.path)),
            (plain, "tmpfs", "not mounted"), (hung, "", earlier)])

        # Every mounted volume: ours among the namespace's own, the hung one
        # found in the mount table and named by its root and type.
        result, before, after = run("native", program, ["/LIST", "/VOLUMES", "/CSV", "/TIMEOUT:%d" % LIMIT],
                                    [hung_volume])
        table.check("/VOLUMES /CSV: exit 1, the hung volume said", result.code == 1 and
                    result.err.startswith(b"Drovek: '") and result.err.count(b"\n") == 1, repr(result.err))
        listed = check_csv(table, "/VOLUMES /CSV", "native", result, before, after, {
            roomy.path: csv_fields(roomy), short.path: csv_fields(short), odd_label: csv_fields(odd),
            hung: no_figures(earlier, "fuse.drovekfs")})
        table.check("/VOLUMES /CSV: each volume once", len(listed) == len(set(listed)), repr(listed[:10]))

        check_exporter(table, program, base, ours, odd.path, hung, missing, [hung_volume])
    finally:
        if odd is not None:
            detach_bytes(odd.path)
        for known in (short, roomy):
            if known is not None:
                detach(known.path)
        if hung is not None:
            hung_volume.tear_down()


# ---- Under Wine ---------------------------------------------------------------------------

def wine_rows(table, program, base):
    folders = {}
    env = None
    try:
        drives = {"m": (16 * MIB, 15 * MIB), "n": (32 * MIB, 8 * MIB)}
        known = {}
        for letter, (size, written) in drives.items():
            folder = os.path.join(base, letter)
            os.mkdir(folder)
            try:
                mount_tmpfs(folder, "size=%d" % size)
            except OSError as error:
                table.skip("every row: a tmpfs cannot be mounted here (%s)" % error)
                return
            folders[letter] = folder
            with open(os.path.join(folder, "data"), "wb") as f:
                f.write(b"\0" * written)
            known[letter.upper() + ":\\"] = Known(folder, size, written, 0)
        prefix = os.path.join(base, "prefix")
        if not start_drive_prefix(prefix, folders, "-p30"):
            table.check("a Wine prefix of the run's own", False, "wine made no prefix")
            return
        env = wine_env(prefix)
        m, n = known["M:\\"], known["N:\\"]
        args = ["/LIST", "m:", "n:", "q:"]
        why = b"Drovek: 'q:': was not found\r\n"

        result, before, after = run("wine", program, args + ["/CSV"], env=env)
        table.check("Drovek.exe /CSV: exit 2 and why", result.code == 2 and result.err == why,
                    "exit %s, stderr %r" % (result.code, result.err))
        types = {r[1]: r[2] for r in csv.reader(io.StringIO(decoded(result.out, "wine")[0])) if len(r) > 2}
        check_csv(table, "Drovek.exe /CSV", "wine", result, before, after, {
            "M:\\": csv_fields(m, types.get("M:\\"), inodes=False), "N:\\": csv_fields(n, types.get("N:\\"), False),
            "q:": no_figures("was not found")})

        result, before, after = run("wine", program, args + ["/JSON"], env=env)
        table.check("Drovek.exe /JSON: exit 2", result.code == 2, "exit %s, stderr %r" % (result.code, result.err))
        check_json(table, "Drovek.exe /JSON", "wine", result, before, after, [
            json_object("M:\\", m, types.get("M:\\"), inodes=False), json_object("N:\\", n, types.get("N:\\"), False),
            json_none("q:", "was not found")])

        result, _, _ = run("wine", program, args, env=env)
        text, lines_ok = decoded(result.out, "wine")
        table.check("Drovek.exe table: CR LF line ends", lines_ok, repr(result.out[-40:]))
        result.out = text.encode()
        check_table(table, "Drovek.exe table", result, [
            ("M:\\", types.get("M:\\"), ["16M", "15M", "1.0M", "94%"]),
            ("N:\\", types.get("N:\\"), ["32M", "8.0M", "24M", "25%"]), ("q:", "", "was not found")])
    finally:
        if env is not None:
            stop_drive_prefix(env["WINEPREFIX"])
        for folder in folders.values():
            detach(folder)


def main():
    parser = runner_arguments()
    parser.add_argument("--fs", help="the drovekfs program; without it the native rows are skipped")
    options = parser.parse_args()
    program = os.path.realpath(options.program)
    table = Rows()
    if options.runner == "native" and not in_private_mounts():
        table.skip("everything: no mount namespace can be made here (unshare -m; root is needed)")
        return table.verdict()
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-listing-"))
    if options.runner == "wine":
        # The prefix is written on disk, as drives.py makes it.
        try:
            wine_rows(table, program, base)
        finally:
            shutil.rmtree(base, ignore_errors=True)
        return table.verdict()
    try:
        mount_tmpfs(base, "size=16m")
    except OSError as error:
        os.rmdir(base)
        table.skip("everything: a tmpfs cannot be mounted here (%s)" % error)
        return table.verdict()
    try:
        native_rows(table, program, options.fs and os.path.abspath(options.fs), base)
    finally:
        detach(base)
        os.rmdir(base)
    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
