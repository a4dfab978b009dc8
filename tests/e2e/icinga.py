#!/usr/bin/env python3
"""drovek as service checks in a real Icinga 2, with a configuration of its
own: the README's CheckCommand, its vars set by each service, run against
a tmpfs of known size (with the CheckCommand's default thresholds too), a
path that does not exist, drovekfs volumes that refuse or never answer,
and over several volumes: two tmpfs of which one is nearly full, a folder
whose tmpfs is gone under /MOUNTED, a tmpfs with no free inodes under
/ICRIT, and /VOLUMES on a host where a drovekfs volume hangs among healthy
tmpfs; and a command line of check_disk's habits, whose '-w' is an unknown
switch.

Drovek.exe, given with --wine, joins the same daemon under Wine, through a
CheckCommand of its own that takes the README's arguments: two tmpfs as
drives M: and N: of a Wine prefix of the run's own, one nearly full, and
check_disk's habits again.

    icinga.py [path/to/drovek] [--wine path/to/Drovek.exe] [--fs path/to/drovekfs]

Icinga 2 runs as root in the foreground, every folder of its own under a
temporary directory; it listens on nothing. Once each service's check has
run, the daemon is stopped and the states, outputs and performance data it
recorded are read back from its state file; the performance data through
the Monitoring Plugins library's parser (perfdata.pl). Everything runs in
a mount namespace of its own where one can be made, so that no other
process of the machine meets the volume that hangs.

Needs root (mounts), and icinga2 (Debian's icinga2-bin); without icinga2 or
a tmpfs the run ends with code 77 (skipped), as do the Drovek.exe services
without wine.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from common import (Rows, Volumes, detach, in_private_mounts, measured, mount_tmpfs, mount_volumes, perfdata_items,
                    perfdata_library, start_drive_prefix, stop_drive_prefix, unmount)


HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")

# How long every service may take to have been checked once: wide, since
# only that the checks end is checked.
BOUND = 180

HOST = "drovek-test"


def readme_check_command(program):
    """The CheckCommand the README gives, with the program's path in place
    of the installed one."""
    with open(README) as f:
        text = f.read()
    found = re.search(r'^ {4}object CheckCommand "drovek" \{\n.*?^ {4}\}\n', text, re.MULTILINE | re.DOTALL)
    if not found:
        return None
    block = "\n".join(part[4:] for part in found.group(0).splitlines())
    return block.replace("/usr/bin/drovek", program)


def wine_check_command(readme_command, wine, program, prefix):
    """The README's CheckCommand made Drovek.exe's, "drovek-wine": the same
    arguments, its command Wine running the program in prefix, headless
    (the daemon runs without DISPLAY) and without Wine's debug output,
    which would be read with the answer."""
    head = 'object CheckCommand "drovek" {\n  command = [ "/usr/bin/drovek", "/PLUGIN" ]\n'
    if not readme_command.startswith(head):
        return None
    return "\n".join(['object CheckCommand "drovek-wine" {',
                      '  command = [ %s, %s, "/PLUGIN" ]' % (json.dumps(wine), json.dumps(program)),
                      '  env = { WINEPREFIX = %s, WINEDEBUG = "-all" }' % json.dumps(prefix),
                      readme_command[len(head):]])


def literal(value):
    """A value in Icinga 2's configuration language."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, list):
        return "[ %s ]" % ", ".join(literal(item) for item in value)
    return json.dumps(value)


def service(name, variables, command="drovek"):
    """A service of the README's CheckCommand (or of command, which takes
    the same vars) with these vars."""
    lines = ['object Service "%s" {' % name,
             '  host_name = "%s"' % HOST,
             '  check_command = "%s"' % command]
    lines += ['  vars.%s = %s' % (key, literal(value)) for key, value in variables.items()]
    lines += ['  check_interval = 3s', '  retry_interval = 3s', '  max_check_attempts = 1', '}']
    return "\n".join(lines)


def command_line(program, variables):
    """The words of the command line that the README's CheckCommand makes
    of a service's vars (its defaults: 5% critical, 10% warning, a limit
    of 20 s), in the order of the README's table; program is the words
    before '/PLUGIN' (a list under Wine)."""
    settings = dict({"drovek_critical": "5%", "drovek_warning": "10%", "drovek_timeout": 20}, **variables)
    words = (program if isinstance(program, list) else [program]) + ["/PLUGIN"]
    for key in ("drovek_critical", "drovek_unit"):
        if settings.get(key, "") != "":
            words.append(str(settings[key]))
    paths = settings.get("drovek_paths", [])
    words += paths if isinstance(paths, list) else [paths]
    words += ["/VOLUMES"] if settings.get("drovek_volumes") else []
    if settings.get("drovek_exclude"):
        words.append("/EXCLUDE:" + ",".join(settings["drovek_exclude"]))
    words += ["/MOUNTED"] if settings.get("drovek_mounted") else []
    for key, switch in (("drovek_icrit", "/ICRIT:"), ("drovek_iwarn", "/IWARN:"), ("drovek_timeout", "/TIMEOUT:"),
                        ("drovek_warning", "/WARN:")):
        if settings.get(key, "") != "":
            words.append(switch + str(settings[key]))
    return words


def configuration(check_commands, services, log):
    return "\n\n".join([
        'object FileLogger "checks" {\n  path = "%s"\n  severity = "notice"\n}' % log,
        'object CheckerComponent "checker" { }',
        # The host is there for its services; it is never checked itself.
        'object CheckCommand "nothing" { command = [ "/bin/true" ] }',
        'object Host "%s" {\n  check_command = "nothing"\n  enable_active_checks = false\n}' % HOST,
    ] + check_commands + services) + "\n"


def state_file_services(path):
    """The last check result of each service in the state file (netstrings
    of JSON objects), by service name."""
    with open(path) as f:
        data = f.read()
    results = {}
    i = 0
    while i < len(data):
        colon = data.index(":", i)
        length = int(data[i:colon])
        record = json.loads(data[colon + 1:colon + 1 + length])
        i = colon + 1 + length + 1
        if record["type"] == "Service":
            results[record["name"].split("!", 1)[1]] = record["update"]["last_check_result"]
    return results


def words(command):
    """A command line's words, in any order: the engine puts a command's
    arguments in an order of its own."""
    return tuple(sorted(command))


def commands_done(log_path):
    """The words of the command lines whose processes have ended, as the
    log quotes them."""
    try:
        with open(log_path, errors="replace") as f:
            ended = re.findall(r"notice/Process: PID \d+ \((.*)\) terminated with exit code", f.read())
    except FileNotFoundError:
        return set()
    return {words(re.findall(r"'([^']*)'", command)) for command in ended}


def run_icinga(base, make_config, expected_commands):
    """Runs the daemon until every expected command line has ended once (or
    BOUND has passed), then stops it so that it dumps its state. Returns
    (the state file's path, what it said, the command lines never seen)."""
    dirs = {name: os.path.join(base, "icinga-" + name.lower())
            for name in ("ConfigDir", "DataDir", "LogDir", "CacheDir", "SpoolDir", "InitRunDir")}
    for path in dirs.values():
        os.makedirs(path)
    config = os.path.join(dirs["ConfigDir"], "icinga2.conf")
    log = os.path.join(dirs["LogDir"], "checks.log")
    with open(config, "w") as f:
        f.write(make_config(log))
    command = ["icinga2", "daemon", "-c", config] + ["-D%s=%s" % item for item in sorted(dirs.items())]
    command += ["-DRunAsUser=root", "-DRunAsGroup=root"]
    console = os.path.join(base, "icinga-console.log")
    # The checks inherit the daemon's environment, and a CheckCommand can
    # set a variable but not take one away: Wine must find no display.
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with open(console, "wb") as out:
        daemon = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                  start_new_session=True, env=env)
    deadline = time.monotonic() + BOUND
    missing = set(expected_commands)
    try:
        while missing and daemon.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            missing = set(expected_commands) - commands_done(log)
    finally:
        if daemon.poll() is None:
            daemon.send_signal(signal.SIGTERM)
        try:
            daemon.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(daemon.pid, signal.SIGKILL)  # whatever it left running
        except ProcessLookupError:
            pass
        daemon.wait()
    with open(console, errors="replace") as f:
        said = f.read()
    return os.path.join(dirs["DataDir"], "icinga2.state"), said, missing


class Check:
    """A service and what Icinga must record of it: its state, its output
    (a text, or a function that returns what is wrong with it) and the
    items of its performance data as the library reads them (a list, all
    of them in order; or a dict by label, those among the others); and,
    where given, the performance data exactly as Icinga recorded it."""

    def __init__(self, definition, args, state, output, items, limit=None, perfdata=None):
        self.definition = definition
        self.args = args
        self.state = state
        self.output = output
        self.items = items
        self.limit = limit  # with a time limit, the check must end within it and a margin
        self.perfdata = perfdata


def recorded_output(first, rest, crlf=False):
    """A plugin's output as Icinga records it, from its first line up to
    its performance data and its other lines: the blank before the '|'
    stays, the lines are joined by LF, and trailing blanks go. Icinga
    splits the output at CR and at LF alike: a line that ends CR LF
    (Drovek.exe's) is followed by an empty one."""
    return ("\n\n" if crlf else "\n").join([first + " "] + rest).rstrip()


def item(label, value, unit, warn, crit, size):
    """An item as the library reads it, with the state its thresholds give
    the value."""
    state = 2 if crit and value < int(crit[:-1]) else 1 if warn and value < int(warn[:-1]) else 0
    return [label, str(value), unit, warn, crit, "0", str(size), str(state)]


def tmpfs_items(path, warn="", crit="", icrit=""):
    """The items of a tmpfs as it is now, its free inodes last."""
    f = os.statvfs(path)
    return [item(path, f.f_bavail * f.f_frsize, "B", warn, crit, f.f_blocks * f.f_frsize),
            item(path + " inodes", f.f_ffree, "", "", icrit, f.f_files)]


def tmpfs_text(path):
    f = os.statvfs(path)
    return measured(path, f.f_bavail * f.f_frsize, f.f_blocks * f.f_frsize, f.f_ffree, f.f_files)


def own_service(name, args, env=None):
    """A service with a command line of its own, every argument as given,
    run in env (a dict) where given."""
    return "\n".join([
        'object CheckCommand "drovek-%s" {' % name,
        '  command = [ %s ]' % ", ".join(json.dumps(arg) for arg in args)] +
        (['  env = { %s }' % ", ".join("%s = %s" % (key, json.dumps(value)) for key, value in env.items())]
         if env else []) + [
        '  timeout = 60s',
        '}',
        'object Service "%s" {' % name,
        '  host_name = "%s"' % HOST,
        '  check_command = "drovek-%s"' % name,
        '  check_interval = 3s', '  retry_interval = 3s', '  max_check_attempts = 1', '}'])


def mount_several(base):
    """The tmpfs of the checks over several paths, each of 10 MiB and 1,000
    inodes: 'small' with half of it written (OK at 10 %), 'full' with 5 %
    left (CRITICAL), 'gone' a folder whose tmpfs was unmounted, and
    'inodes', of 64 inodes, all used up by empty files. Their paths, or
    None when a mount was refused."""
    paths = {}
    for name, options, written, files in (("small", "size=10m,nr_inodes=1000", 5 << 20, 1),
                                          ("full", "size=10m,nr_inodes=1000", (19 << 20) // 2, 1),
                                          ("gone", "size=1m", 0, 0),
                                          ("inodes", "size=1m,nr_inodes=64", 0, 63)):
        path = paths[name] = os.path.join(base, name)
        os.mkdir(path)
        try:
            mount_tmpfs(path, options)
        except OSError:
            for done in list(paths)[:-1]:
                detach(paths[done])
            return None
        for i in range(files):
            with open(os.path.join(path, "f%d" % i), "wb") as f:
                f.write(b"\xa5" * written)
    detach(paths["gone"])
    return paths


def several_checks(program, paths, volumes_mounted):
    """The checks over several volumes: paths given, /MOUNTED, inodes, an
    unknown switch and, where a volume hangs, every mounted volume."""
    small, full, gone, inodes = paths["small"], paths["full"], paths["gone"], paths["inodes"]
    checks = {}

    def add(name, variables, *expected):
        checks[name] = Check(service(name, variables), command_line(program, variables), *expected)

    small_text, full_text = tmpfs_text(small), tmpfs_text(full)
    add("several-one-full", {"drovek_paths": [small, full], "drovek_critical": "10", "drovek_unit": "%",
                             "drovek_warning": "20%"}, 2,
        recorded_output("DISK CRITICAL - %s; 1 other volume OK" % full_text,
                        ["OK: " + small_text, "CRITICAL: " + full_text]),
        tmpfs_items(small, "2097152:", "1048576:") + tmpfs_items(full, "2097152:", "1048576:"))
    add("mounted-gone", {"drovek_paths": [small, gone], "drovek_mounted": True, "drovek_critical": "",
                         "drovek_warning": ""}, 2,
        recorded_output("DISK CRITICAL - %s not mounted; 1 other volume OK" % gone,
                        ["OK: " + small_text, "CRITICAL: %s not mounted" % gone]),
        tmpfs_items(small))
    add("no-free-inodes", {"drovek_paths": [inodes], "drovek_critical": "", "drovek_warning": "",
                           "drovek_icrit": 5}, 2,
        "DISK CRITICAL - " + tmpfs_text(inodes), tmpfs_items(inodes, icrit="4:"))
    # A command line of check_disk's habits: '-w' is no switch of drovek's.
    # The engine reads standard error with standard output: a run without
    # an answer writes its reason there too.
    args = [program, "/PLUGIN", "-w", "10%", "-c", "5%", "-p", small]
    checks["unknown-switch"] = Check(own_service("unknown-switch", args), args, 3,
                                     "DISK UNKNOWN - unknown switch '-w'\nDrovek: unknown switch '-w'", [])
    hung = [volume.path for volume, options in volumes_mounted if options == ["--statfs=block"]]
    if hung:
        ours = [small, full, inodes]

        def every_volume(output):
            # The hung volume is checked by two services: whichever comes
            # second is answered at once from the first one's mark.
            lines = output.split("\n")
            told = no_answer_of(hung[0], 5)
            wanted = ["OK: " + tmpfs_text(path) for path in ours]
            missing = [line for line in wanted if line not in lines[1:]]
            if not any(re.fullmatch("UNKNOWN: " + told, line) for line in lines[1:]):
                missing.insert(0, "the hung volume's line")
            if not lines[0].startswith("DISK UNKNOWN - ") or not re.search(told, lines[0]):
                missing.insert(0, "line 1 naming the hung volume")
            return "lacks %r" % missing if missing else None
        add("every-volume", {"drovek_volumes": True, "drovek_critical": "", "drovek_warning": "",
                             "drovek_timeout": 5}, 3, every_volume,
            {entry[0]: entry for path in ours for entry in tmpfs_items(path)}, 5)
    return checks


def no_answer_of(path, seconds):
    """A pattern of what plugin mode says of a volume that did not answer:
    within the limit, or at once where a prober of an earlier check still
    waits on it."""
    return re.escape("'%s' no answer" % path) + r" (within %d s|\(an earlier check has waited since \d\d:\d\d:\d\d\))" % seconds


def check_recorded(table, name, check, result):
    """What Icinga recorded of one service against what it must have."""
    if result is None:
        table.check(name, False, "no check result recorded")
        return
    output = result["output"].rstrip()
    perfdata = result["performance_data"] or []
    problems = []
    if (result["exit_status"], result["state"]) != (check.state, check.state):
        problems.append("exit %s, state %s; expected %s" % (result["exit_status"], result["state"], check.state))
    if isinstance(check.output, str):
        if output != check.output:
            problems.append("output %r\n  expected %r" % (output, check.output))
    else:
        wrong = check.output(output)
        if wrong:
            problems.append("output %s: %r" % (wrong, output[:1500]))
    if check.items or perfdata:
        if not perfdata_library():
            table.skip("%s: the performance data: no Monitoring::Plugin::Performance (libmonitoring-plugin-perl)"
                       % name)
        else:
            items = perfdata_items("| " + " ".join(perfdata)) or []
            if isinstance(check.items, dict):
                by_label = {entry[0]: entry for entry in items}
                wrong = [(label, by_label.get(label), entry) for label, entry in check.items.items()
                         if by_label.get(label) != entry]
                if wrong:
                    problems.append("performance data (label, read, expected): %r" % wrong)
            elif items != check.items:
                problems.append("performance data %r read as %r\n  expected %r" % (perfdata, items, check.items))
    if check.perfdata is not None and perfdata != check.perfdata:
        problems.append("performance data %r\n  expected %r" % (perfdata, check.perfdata))
    # The time limit ends a check long before the engine's own check
    # timeout would: the engine records the program's own answer, never
    # its timeout.
    if check.limit is not None:
        took = result["execution_end"] - result["execution_start"]
        if took >= check.limit + 30:
            problems.append("took %.1f s" % took)
    table.check(name, not problems, "\n  " + "\n  ".join(problems))


# ---- Drovek.exe under Wine ------------------------------------------------------

MIB = 1 << 20

# The drives: their size and the bytes a file on each takes. At 10 %
# critical and 20 % warning, M: is CRITICAL and N: OK.
DRIVES = {"m": (16 * MIB, 15 * MIB), "n": (32 * MIB, 8 * MIB)}


def mount_drives(base):
    """Mounts the drives' tmpfs under base and fills them: their folders by
    letter, or None when a mount was refused."""
    folders = {}
    for letter, (size, used) in DRIVES.items():
        folder = os.path.join(base, "drive-" + letter)
        os.mkdir(folder)
        try:
            mount_tmpfs(folder, "size=%d" % size)
        except OSError:
            for done in folders.values():
                detach(done)
            return None
        folders[letter] = folder
        with open(os.path.join(folder, "used.bin"), "wb") as f:
            f.write(b"\0" * used)
    return folders


def drives_hold_figures(folders):
    """Whether each drive has the free bytes and size the checks expect."""
    for letter, (size, used) in DRIVES.items():
        f = os.statvfs(folders[letter])
        if (f.f_bavail * f.f_frsize, f.f_blocks * f.f_frsize) != (size - used, size):
            return False
    return True


def wine_checks(wine, program, prefix):
    """Drovek.exe's services, through "drovek-wine": two drives of which one
    is nearly full, one drive with the CheckCommand's defaults, and
    check_disk's habits. The drives are named by their roots, with
    Windows' line ends. Icinga records each item of the performance data
    with the quotes around its label taken off (it puts back only those
    around a label with a blank)."""
    m, n = "1.000 MB free on M:\\ (6.25 %)", "24.000 MB free on N:\\ (75.00 %)"
    checks = {}

    def add(name, variables, state, output, perfdata, items):
        checks[name] = Check(service(name, variables, "drovek-wine"), command_line([wine, program], variables),
                             state, output, items, perfdata=perfdata)

    # 20 % and 10 % of M: are 3355443.2 and 1677721.6 bytes, of N: twice
    # that: thresholds round up.
    add("wine-one-full", {"drovek_paths": ["m:", "n:\\"], "drovek_critical": "10", "drovek_unit": "%",
                          "drovek_warning": "20%"}, 2,
        recorded_output("DISK CRITICAL - %s; 1 other volume OK" % m, ["CRITICAL: " + m, "OK: " + n], crlf=True),
        ["M:\\=1048576B;3355444:;1677722:;0;16777216", "N:\\=25165824B;6710887:;3355444:;0;33554432"],
        [item("M:\\", 1 * MIB, "B", "3355444:", "1677722:", 16 * MIB),
         item("N:\\", 24 * MIB, "B", "6710887:", "3355444:", 32 * MIB)])
    add("wine-defaults", {"drovek_paths": ["N:"]}, 0, "DISK OK - " + n,
        ["N:\\=25165824B;3355444:;1677722:;0;33554432"],
        [item("N:\\", 24 * MIB, "B", "3355444:", "1677722:", 32 * MIB)])
    args = [wine, program, "/PLUGIN", "-w", "10%", "-c", "5%", "-p", "m:"]
    checks["wine-unknown-switch"] = Check(
        own_service("wine-unknown-switch", args, {"WINEPREFIX": prefix, "WINEDEBUG": "-all"}), args, 3,
        "DISK UNKNOWN - unknown switch '-w'\n\nDrovek: unknown switch '-w'", [])
    return checks


def native_checks(program, fs, base, table, undo):
    """The native program's services, on volumes mounted for them (undo
    gets what takes each down again); None when mounting was refused."""
    mount, inner = mount_volumes(base)
    if mount is None:
        return None
    undo.append(lambda: unmount(mount, inner))
    paths = mount_several(base)
    table.check("the tmpfs of the checks over several volumes are mounted", paths is not None)
    if paths is not None:
        undo.append(lambda: [detach(paths[name]) for name in ("small", "full", "inodes")])
    text = tmpfs_text(mount)

    def readme(name, variables, *expected):
        checks[name] = Check(service(name, variables), command_line(program, variables), *expected)

    # Through the README's CheckCommand: name and vars, then the state
    # and output Icinga must record, and the items of its performance
    # data.
    checks = {}
    readme("tmpfs-ok", {"drovek_paths": [mount], "drovek_critical": "60MB", "drovek_warning": ""},
           0, "DISK OK - " + text, tmpfs_items(mount, "", "62914560:"))
    readme("tmpfs-warning", {"drovek_paths": [mount], "drovek_critical": "60MB", "drovek_warning": "64"},
           1, "DISK WARNING - " + text, tmpfs_items(mount, "67108864:", "62914560:"))
    readme("tmpfs-critical", {"drovek_paths": [mount], "drovek_critical": "99%", "drovek_warning": "99.5%"},
           2, "DISK CRITICAL - " + text, tmpfs_items(mount, "66773320:", "66437776:"))
    readme("tmpfs-percent-ok", {"drovek_paths": mount, "drovek_critical": "98.4375", "drovek_unit": "%",
                                "drovek_warning": ""},
           0, "DISK OK - " + text, tmpfs_items(mount, "", "66060288:"))
    readme("tmpfs-defaults", {"drovek_paths": [mount]},
           0, "DISK OK - " + text, tmpfs_items(mount, "6710887:", "3355444:"))
    readme("missing-path", {"drovek_paths": [mount + "/missing"], "drovek_critical": "1MB"},
           3, "DISK UNKNOWN - '%s/missing' was not found" % mount, [])
    volumes = Volumes(fs, base, table)
    mounted = []
    for name, fs_options, timeout in (("refusing-volume", ["--statfs=eio"], 20), ("hung-volume", ["--statfs=block"], 2)):
        volume = volumes.mount(fs_options)
        if volume is None:
            continue
        undo.append(volume.tear_down)
        mounted.append((volume, fs_options))
        if name == "refusing-volume":
            told = "DISK UNKNOWN - '%s' Input/output error" % volume.path
        else:
            pattern = "DISK UNKNOWN - " + no_answer_of(volume.path, timeout)
            told = lambda output, pattern=pattern: None if re.fullmatch(pattern, output) else "is no no-answer line"
        readme(name, {"drovek_paths": [volume.path], "drovek_critical": "1MB", "drovek_timeout": timeout},
               3, told, [], timeout if name == "hung-volume" else None)
    if paths is not None:
        checks.update(several_checks(program, paths, mounted))
    return checks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", help="drovek; without it only Drovek.exe's services run")
    parser.add_argument("--wine", metavar="EXE", help="Drovek.exe, whose services join the native ones")
    parser.add_argument("--fs", help="the drovekfs program; without it the drovekfs services are left out")
    options = parser.parse_args()
    if options.program is None and options.wine is None:
        parser.error("give drovek, Drovek.exe (--wine), or both")
    program = options.program and os.path.abspath(options.program)
    exe = options.wine and os.path.abspath(options.wine)
    table = Rows()
    if shutil.which("icinga2") is None:
        table.skip("everything: no icinga2 (Debian's icinga2-bin)")
        return table.verdict()
    check_command = readme_check_command("/usr/bin/drovek")
    if check_command is None:
        print("FAIL: no CheckCommand \"drovek\" in README.md")
        return 1
    wine = shutil.which("wine")
    if exe and wine is None:
        table.skip("the Drovek.exe services: no wine")
        exe = None
        if program is None:
            return table.verdict()
    # The volumes that hang are seen by no other process of the machine.
    if not in_private_mounts():
        print("note: no mount namespace of its own: the volumes are mounted where every process sees them")

    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-icinga-"))
    undo = []
    try:
        checks = {}
        commands = []
        if program:
            native = native_checks(program, options.fs and os.path.abspath(options.fs), base, table, undo)
            if native is None:
                table.skip("everything: mounting a tmpfs was refused (root is needed)")
                return table.verdict()
            checks.update(native)
            commands.append(check_command.replace("/usr/bin/drovek", program))
        if exe:
            folders = mount_drives(base)
            if folders is None and program is None:
                table.skip("everything: mounting a tmpfs was refused (root is needed)")
                return table.verdict()
            table.check("the drives' tmpfs are mounted", folders is not None)
            if folders is not None:
                undo.append(lambda: [detach(folder) for folder in folders.values()])
                table.check("the drives hold the figures the checks expect", drives_hold_figures(folders))
                prefix = os.path.join(base, "prefix")
                undo.append(lambda: stop_drive_prefix(prefix))
                started = start_drive_prefix(prefix, folders)
                table.check("Wine made a prefix of the run's own", started)
                if started:
                    wine_command = wine_check_command(check_command, wine, exe, prefix)
                    table.check("the README's CheckCommand runs /usr/bin/drovek /PLUGIN", wine_command is not None)
                    if wine_command is not None:
                        commands.append(wine_command)
                        checks.update(wine_checks(wine, exe, prefix))

        definitions = [check.definition for check in checks.values()]
        expected = {words(check.args) for check in checks.values()}
        state_path, said, never = run_icinga(base, lambda log: configuration(commands, definitions, log), expected)
        table.check("every service was checked within %d s" % BOUND, not never,
                    "never ran: %s\nIcinga 2 said:\n%s" % (sorted(never), said[-3000:]))
        results = state_file_services(state_path) if os.path.exists(state_path) else {}
        table.check("Icinga 2 left its state file", os.path.exists(state_path), said[-3000:])
        for name, check in checks.items():
            check_recorded(table, name, check, results.get(name))
    finally:
        for step in reversed(undo):
            step()
        shutil.rmtree(base, ignore_errors=True)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
