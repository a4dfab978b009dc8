#!/usr/bin/env python3
"""drovek as service checks in a real Icinga 2, with a configuration of its
own: the README's CheckCommand, run against a tmpfs of known size, a path
that does not exist, and drovekfs volumes that refuse or never answer.

    icinga.py path/to/drovek [--fs path/to/drovekfs]

Icinga 2 runs as root in the foreground, every folder of its own under a
temporary directory; it listens on nothing. Once each service's check has
run, the daemon is stopped and the states, outputs and performance data it
recorded are read back from its state file.

Needs root (mounts), and icinga2 (Debian's icinga2-bin); without icinga2 or
a tmpfs the run ends with code 77 (skipped).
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

from common import FREE, SIZE, Rows, Volumes, mount_volumes, unmount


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


def service(name, volume, critical, warning, timeout):
    lines = ['object Service "%s" {' % name,
             '  host_name = "%s"' % HOST,
             '  check_command = "drovek"',
             '  vars.drovek_volume = "%s"' % volume,
             '  vars.drovek_critical = "%s"' % critical]
    if warning is not None:
        lines.append('  vars.drovek_warning = "%s"' % warning)
    lines.append('  vars.drovek_timeout = %d' % timeout)
    lines += ['  check_interval = 3s', '  retry_interval = 3s', '  max_check_attempts = 1', '}']
    return "\n".join(lines)


def configuration(check_command, services, log):
    return "\n\n".join([
        'object FileLogger "checks" {\n  path = "%s"\n  severity = "notice"\n}' % log,
        'object CheckerComponent "checker" { }',
        # The host is there for its services; it is never checked itself.
        'object CheckCommand "nothing" { command = [ "/bin/true" ] }',
        'object Host "%s" {\n  check_command = "nothing"\n  enable_active_checks = false\n}' % HOST,
        check_command,
    ] + services) + "\n"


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
    with open(console, "wb") as out:
        daemon = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                  start_new_session=True)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--fs", help="the drovekfs program; without it the drovekfs services are left out")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    table = Rows()
    if shutil.which("icinga2") is None:
        table.skip("everything: no icinga2 (Debian's icinga2-bin)")
        return table.verdict()
    check_command = readme_check_command(program)
    if check_command is None:
        print("FAIL: no CheckCommand \"drovek\" in README.md")
        return 1

    base = os.path.realpath(tempfile.mkdtemp(prefix="drovek-icinga-"))
    mount = inner = None
    volumes = None
    mounted = []
    try:
        mount, inner = mount_volumes(base)
        if mount is None:
            table.skip("everything: mounting a tmpfs was refused (root is needed)")
            return table.verdict()
        text = "63.000 MB free on %s (98.44 %%)" % mount

        def data(warn, crit):
            return ["%s=%dB;%s;%s;0;%d" % (mount, FREE, warn, crit, SIZE)]
        # name: (volume, critical, warning, timeout), then the state and
        # output Icinga must record, and its performance data.
        services = {
            "tmpfs-ok": ((mount, "60MB", None, 20), 0, "DISK OK - " + text, data("", "62914560:")),
            "tmpfs-warning": ((mount, "60MB", "64", 20), 1, "DISK WARNING - " + text,
                              data("67108864:", "62914560:")),
            "tmpfs-critical": ((mount, "99%", "99.5%", 20), 2, "DISK CRITICAL - " + text,
                               data("66773320:", "66437776:")),
            "tmpfs-percent-ok": ((mount, "98.4375%", None, 20), 0, "DISK OK - " + text,
                                 data("", "66060288:")),
            "missing-path": ((mount + "/missing", "1MB", None, 20), 3,
                             "DISK UNKNOWN - '%s/missing' was not found" % mount, []),
        }
        volumes = Volumes(options.fs and os.path.abspath(options.fs), base, table)
        for name, fs_options, timeout, reason in (
                ("refusing-volume", ["--statfs=eio"], 20, "'%s': Input/output error"),
                ("hung-volume", ["--statfs=block"], 2, "no answer about '%s' within 2 s")):
            volume = volumes.mount(fs_options)
            if volume is None:
                continue
            mounted.append(volume)
            # The engine reads standard error with standard output: the
            # plugin's line comes first, its diagnostic after it.
            reason %= volume.path
            services[name] = ((volume.path, "1MB", None, timeout), 3,
                              "DISK UNKNOWN - %s\nDrovek: %s" % (reason, reason), [])

        def args_of(settings):
            volume, critical, warning, timeout = settings
            args = [program, critical, "on", volume, "/PLUGIN", "/TIMEOUT:%d" % timeout]
            if warning is not None:
                args.append("/WARN:" + warning)
            return words(args)
        definitions = [service(name, *settings) for name, (settings, _, _, _) in services.items()]
        commands = {args_of(settings) for settings, _, _, _ in services.values()}
        state_path, said, never = run_icinga(base, lambda log: configuration(check_command, definitions, log),
                                             commands)
        table.check("every service was checked within %d s" % BOUND, not never,
                    "never ran: %s\nIcinga 2 said:\n%s" % (sorted(never), said[-3000:]))
        results = state_file_services(state_path) if os.path.exists(state_path) else {}
        table.check("Icinga 2 left its state file", os.path.exists(state_path), said[-3000:])
        for name, (settings, state, output, performance) in services.items():
            result = results.get(name)
            if result is None:
                table.check(name, False, "no check result recorded")
                continue
            recorded = (result["exit_status"], result["state"], result["output"].rstrip(),
                        result["performance_data"] or [])
            table.check("%s: %s" % (name, output), recorded == (state, state, output, performance),
                        "\n  recorded %r\n  expected %r" % (recorded, (state, state, output, performance)))
            # The time limit ends a check long before the engine's own
            # check timeout would: the engine records the program's own
            # answer, never its timeout.
            if name == "hung-volume":
                took = result["execution_end"] - result["execution_start"]
                table.check("%s: ended within its limit" % name, took < settings[3] + 30, "took %.1f s" % took)
    finally:
        for volume in mounted:
            volume.tear_down()
        unmount(mount, inner)
        shutil.rmtree(base, ignore_errors=True)

    return table.verdict()


if __name__ == "__main__":
    sys.exit(main())
