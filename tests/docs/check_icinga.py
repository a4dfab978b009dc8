#!/usr/bin/env python3
"""The README's Icinga 2 configuration, as a user pastes it: the indented
code blocks of its section "### Icinga 2" (the CheckCommand, the host and
its services) and the table there of the command line each service runs.

- Icinga 2 validates the blocks beside its own template library, as they
  would stand in a real configuration, and warns about nothing.
- Icinga 2 runs them: a daemon of the test's own, with a stand-in in the
  place of /usr/bin/drovek that answers with the arguments it was given,
  checks every service once (forced through the command pipe); the state
  file must hold, for each row of the table and for no other service, the
  row's command line word for word. One service of the test's own on the
  README's host sets drovek_critical and drovek_warning to "", which the
  README says leaves each out.

    check_icinga.py README.md

Icinga 2 runs in the foreground as the calling user, every folder of its
own under a temporary directory; it listens on nothing and reaches no host
(the host check is a stand-in too, /bin/true). Without icinga2 (Debian's icinga2-bin)
the test ends with code 77 (skipped).
"""
import grp
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SECTION = "### Icinga 2"
PROGRAM = "/usr/bin/drovek"
# The test's own service: no thresholds, and what the command line is then.
NONE = "(no thresholds)"
NONE_VARS = {"drovek_paths": ["/"], "drovek_critical": "", "drovek_warning": "", "drovek_timeout": 7}
NONE_WORDS = [PROGRAM, "/PLUGIN", "/", "/TIMEOUT:7"]
# How long the daemon may take to start and run every check once: wide,
# since only that the checks end is checked.
BOUND = 120


def fail(message):
    print("FAIL: " + message)
    return 1


def readme_section(readme):
    """The configuration (the section's indented code blocks, one after
    another) and the table's rows (service, command line words)."""
    with open(readme) as f:
        lines = f.read().split("\n")
    try:
        start = lines.index(SECTION)
    except ValueError:
        return None, None
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("#")), len(lines))
    config = []
    rows = []
    for line in lines[start + 1:end]:
        if line.startswith("    "):
            config.append(line[4:])
        elif line.strip() == "":
            config.append("")
        else:
            row = re.match(r"^\| `([^`]+)` \| `([^`]+)` \|$", line)
            if row:
                rows.append((row.group(1), shlex.split(row.group(2))))
    return "\n".join(config) + "\n", rows


def daemon_command(base, config):
    """icinga2 daemon's arguments for the configuration file config, with
    every folder of its own under base."""
    dirs = {name: os.path.join(base, name.lower())
            for name in ("DataDir", "LogDir", "CacheDir", "SpoolDir", "InitRunDir")}
    for path in dirs.values():
        os.makedirs(path, exist_ok=True)
    dirs["ConfigDir"] = os.path.dirname(config)
    user = pwd.getpwuid(os.getuid()).pw_name
    group = grp.getgrgid(os.getgid()).gr_name
    return (["icinga2", "daemon", "-c", config] + ["-D%s=%s" % item for item in sorted(dirs.items())]
            + ["-DRunAsUser=" + user, "-DRunAsGroup=" + group]), dirs


def validate(base, readme_config):
    """Whether icinga2 daemon -C takes the configuration beside the
    template library, and what it said."""
    folder = os.path.join(base, "validate")
    os.makedirs(folder)
    with open(os.path.join(folder, "readme.conf"), "w") as f:
        f.write(readme_config)
    config = os.path.join(folder, "icinga2.conf")
    with open(config, "w") as f:
        f.write('const PluginDir = "/usr/lib/nagios/plugins"\n'
                'include <itl>\ninclude <plugins>\ninclude "readme.conf"\n')
    command, _ = daemon_command(folder, config)
    done = subprocess.run(command[:2] + ["-C"] + command[2:], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOUND)
    said = done.stdout.decode(errors="replace")
    quiet = not re.search(r"\] (warning|critical)/", said)
    return done.returncode == 0 and quiet, said


def state_file_services(path):
    """The last check result of each service in the state file (netstrings
    of JSON objects), by service name; None for one never checked."""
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
            results[record["name"].split("!", 1)[1]] = record["update"].get("last_check_result")
    return results


def send(daemon, pipe, line, deadline):
    """Writes one external command into the daemon's command pipe, once
    the daemon reads it."""
    while True:
        try:
            fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # not there yet, or not read yet
            if daemon.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.2)
            continue
        try:
            os.write(fd, line.encode())
        finally:
            os.close(fd)
        return True


def run(base, readme_config, services):
    """Runs the configuration in a daemon until the stand-in has run once
    per service (or BOUND has passed). Returns the state file's services
    and what the daemon said."""
    folder = os.path.join(base, "run")
    os.makedirs(folder)
    runs = os.path.join(folder, "runs")
    stand_in = os.path.join(folder, "drovek")
    with open(stand_in, "w") as f:
        f.write("#!%s\nimport json, sys\n"
                "print('DISK OK - ' + json.dumps(sys.argv[1:]))\n"
                "open(%r, 'a').write('ran\\n')\n" % (sys.executable, runs))
    os.chmod(stand_in, 0o755)
    pipe = os.path.join(folder, "icinga2.cmd")
    config = os.path.join(folder, "icinga2.conf")
    with open(config, "w") as f:
        f.write("\n".join([
            'object CheckerComponent "checker" { }',
            'object ExternalCommandListener "command" { command_path = "%s" }' % pipe,
            'object CheckCommand "hostalive" { command = [ "/bin/true" ] }',
            readme_config.replace(PROGRAM, stand_in)]))
    hosts = re.findall(r'^object Host "([^"]+)"', readme_config, re.MULTILINE)
    if hosts:
        with open(config, "a") as f:
            f.write('\nobject Service "%s" {\n  host_name = "%s"\n  check_command = "drovek"\n%s}\n'
                    % (NONE, hosts[0], "".join("  vars.%s = %s\n" % (name, json.dumps(value))
                                               for name, value in NONE_VARS.items())))
    command, dirs = daemon_command(folder, config)
    console = os.path.join(folder, "console.log")
    with open(console, "wb") as out:
        daemon = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                  start_new_session=True)
    deadline = time.monotonic() + BOUND
    try:
        for host in hosts:
            now = int(time.time())
            send(daemon, pipe, "[%d] SCHEDULE_FORCED_HOST_SVC_CHECKS;%s;%d\n" % (now, host, now), deadline)
        while daemon.poll() is None and time.monotonic() < deadline:
            if os.path.exists(runs) and len(open(runs).readlines()) >= len(services):
                break
            time.sleep(0.3)
    finally:
        if daemon.poll() is None:
            daemon.send_signal(signal.SIGTERM)  # it writes its state file as it stops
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
    state = os.path.join(dirs["DataDir"], "icinga2.state")
    return (state_file_services(state) if os.path.exists(state) else None), said


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    readme_config, rows = readme_section(sys.argv[1])
    if readme_config is None:
        return fail("no section '%s' in %s" % (SECTION, sys.argv[1]))
    if 'object CheckCommand "drovek"' not in readme_config or PROGRAM not in readme_config:
        return fail("the section '%s' has no CheckCommand \"drovek\" that runs %s" % (SECTION, PROGRAM))
    if not rows:
        return fail("the section '%s' has no table of services and command lines" % SECTION)
    if shutil.which("icinga2") is None:
        print("no icinga2 (Debian's icinga2-bin): skipped")
        return 77

    failures = 0
    base = tempfile.mkdtemp(prefix="drovek-readme-icinga-")
    try:
        valid, said = validate(base, readme_config)
        if not valid:
            return fail("icinga2 daemon -C, with the README's configuration:\n" + said)
        print("ok: icinga2 daemon -C takes the README's configuration beside its template library")

        expected = dict(rows)
        expected[NONE] = NONE_WORDS
        results, said = run(base, readme_config, expected)
        if results is None:
            return fail("Icinga 2 left no state file:\n" + said[-3000:])
        if set(results) != set(expected):
            failures += fail("the services are %s, the README's table and the test name %s"
                             % (sorted(results), sorted(expected)))
        for name, words in sorted(expected.items()):
            result = results.get(name)
            if result is None:
                failures += fail("%s: never checked\n%s" % (name, said[-3000:]))
                continue
            output = result["output"]
            if not output.startswith("DISK OK - "):
                failures += fail("%s: the stand-in did not run: %r" % (name, output))
                continue
            ran = [PROGRAM] + json.loads(output[len("DISK OK - "):])
            if ran == words:
                print("ok: %s runs %s" % (name, shlex.join(ran)))
            else:
                failures += fail("%s:\n  runs   %s\n  README %s" % (name, shlex.join(ran), shlex.join(words)))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
