#!/usr/bin/env python3
"""Installs the package into a fresh environment of each supported interpreter and runs the
test suite there, or the rotation benchmark with --bench.

    python3 tools/run_hosts.py [--host X.Y ...] [--reuse] [--extras LIST] [--wheels DIR]
                               [-- PYTEST_ARGS]
    python3 tools/run_hosts.py --bench [--host X.Y ...] [--reuse] [-- ROTATE_ARGS]

Each host X.Y gets .hosts/X.Y, made anew unless --reuse is given; the package is reinstalled
either way, so a host never tests an older build; with --wheels it is always made anew and
the host's wheel from DIR is installed instead of the tree. A host whose interpreter is not found is
skipped with a note, or counts as a failure when SWIVEL_REQUIRE_ALL_HOSTS=1. The table at the
end is also written to build/test-hosts.json (build/bench-hosts.json with --bench); the full
output of each step is kept under build/hosts-logs/. Needs only the standard library.

Two kinds of host are made here rather than found: 2.7-ucs2, the narrow-Unicode 2.7, is built
once per machine by tools/narrow_python.py; 3.14 and 3.15 are Debian sid's own interpreters,
which run inside the root of tools/debian_root.py (made once, needs root; --reuse and --bench
do not apply there: each run makes its environment anew).
"""

import argparse
import datetime
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_root  # noqa: E402  (the hosts that run inside a Debian root)
import narrow_python  # noqa: E402  (the narrow-Unicode 2.7)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# 2.7-ucs2 is 2.7 built with two-byte Unicode (tools/narrow_python.py builds it here); 3.14
# and 3.15 are Debian's own, run inside Debian sid's root (tools/debian_root.py).
HOSTS = ["2.7", "2.7-ucs2", "3.9", "3.10", "3.11", "3.12", "3.13", "3.14", "3.15"]
ENVS = os.path.join(ROOT, ".hosts")
LOGS = os.path.join(ROOT, "build", "hosts-logs")
# virtualenv 20.22 dropped the ability to make Python 2 environments; the last release before
# it still seeds them with pip 20.3.4, which installs for 2.7.
VIRTUALENV = "virtualenv<20.22"
# Variables of the calling environment that would point a host's interpreter elsewhere.
LEAKY_VARIABLES = ["PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "PYTHONSTARTUP",
                   "__PYVENV_LAUNCHER__", "PIP_REQUIRE_VIRTUALENV", "PYTHONNOUSERSITE"]

PROBE = r"""
import json, platform, sys
found = {"python": platform.python_version(), "executable": sys.executable,
         "maxunicode": sys.maxunicode}
for key, name in (("numpy", "numpy"), ("opencv", "cv2"), ("pytest", "pytest")):
    try:
        found[key] = __import__(name).__version__
    except Exception:
        found[key] = None
print(json.dumps(found))
"""

COUNT = re.compile(r"(\d+) (passed|failed|errors?|skipped|xfailed|xpassed|deselected|warnings?)")


class StepFailed(Exception):
    """A step before the suite could run (making the environment, installing) went wrong."""


def say(line=""):
    print(line, flush=True)


def clean_environment(env_dir=None):
    env = {key: value for key, value in os.environ.items() if key not in LEAKY_VARIABLES}
    if env_dir:
        env["PATH"] = os.path.join(env_dir, "bin") + os.pathsep + env.get("PATH", "")
        env["VIRTUAL_ENV"] = env_dir
    return env


def run_logged(command, log_path, env=None, echo=False, timeout=None, cwd=ROOT):
    """Runs `command`, writing its output to `log_path` (and to the console when `echo`).

    Returns (exit status, output). The command runs in its own session so that a timeout ends
    the children it started too (pool workers, a Dask cluster)."""
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    output = []
    with open(log_path, "w", encoding="utf-8", errors="replace") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        process = subprocess.Popen(command, cwd=cwd, env=env or clean_environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        timed_out = []

        def stop():
            timed_out.append(True)
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, stop) if timeout else None
        if timer:
            timer.start()
        try:
            for raw in process.stdout:
                line = raw.decode("utf-8", "replace")
                output.append(line)
                log.write(line)
                if echo:
                    sys.stdout.write(line)
                    sys.stdout.flush()
            status = process.wait()
        finally:
            if timer:
                timer.cancel()
        if timed_out:
            note = "\n[stopped after %d s]\n" % timeout
            output.append(note)
            log.write(note)
            status = "timeout"
    return status, "".join(output)


def tail(text, lines=25):
    return "\n".join("    " + line for line in text.rstrip().splitlines()[-lines:])


def pyenv_root():
    if os.environ.get("PYENV_ROOT"):
        return os.environ["PYENV_ROOT"]
    pyenv = shutil.which("pyenv")
    if pyenv:
        try:
            found = subprocess.run([pyenv, "root"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, timeout=30)
            if found.returncode == 0 and found.stdout.strip():
                return found.stdout.decode().strip()
        except (OSError, subprocess.SubprocessError):
            pass
    return os.path.expanduser("~/.pyenv")


def version_of(host):
    """The X.Y that the host's interpreter reports: 2.7-ucs2 is a 2.7."""
    return host.split("-")[0]


def reports_version(python, host):
    """The real executable behind `python` when it runs and is `host`, else None.

    A pyenv shim exists for every installed version but only runs the versions selected by
    PYENV_VERSION (or the global setting), so finding the name on PATH is not enough."""
    code = "import sys; print('%d.%d' % sys.version_info[:2]); print(sys.executable)"
    try:
        found = subprocess.run([python, "-c", code], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=60, env=clean_environment())
    except (OSError, subprocess.SubprocessError):
        return None
    lines = found.stdout.decode("utf-8", "replace").split()
    if found.returncode != 0 or len(lines) != 2 or lines[0] != version_of(host):
        return None
    return lines[1]


def patch_key(path, host):
    patch = os.path.basename(os.path.dirname(os.path.dirname(path)))[len(host) + 1:]
    return int(patch) if patch.isdigit() else -1


def find_interpreter(host):
    """The host's interpreter: for 2.7-ucs2 the narrow build, made first when missing; for a
    host of a Debian root the interpreter's path inside the root; else the one on PATH or
    under pyenv."""
    if host == "2.7-ucs2":
        return narrow_python.interpreter()
    if host in debian_root.ONLY_IN_A_ROOT:
        return debian_root.HOSTS[host].hosts[host][0]
    name = "python" + host
    candidates = []
    on_path = shutil.which(name)
    if on_path:
        candidates.append(on_path)
    pattern = os.path.join(pyenv_root(), "versions", host + ".*", "bin", name)
    installed = [path for path in glob.glob(pattern) if patch_key(path, host) >= 0]
    candidates.extend(sorted(installed, key=lambda path: patch_key(path, host), reverse=True))
    for candidate in candidates:
        executable = reports_version(candidate, host)
        if executable:
            return executable
    return None


def env_python(env_dir):
    return os.path.join(env_dir, "bin", "python")


def tools_python(log_dir):
    """An environment of the runner's own interpreter holding virtualenv, for 2.7's host."""
    tools = os.path.join(ENVS, "tools")
    python = env_python(tools)
    check = [python, "-c", "import virtualenv, sys; "
             "sys.exit(int(virtualenv.__version__.split('.')[1]) >= 22)"]
    if os.path.exists(python) and subprocess.run(check, stderr=subprocess.DEVNULL,
                                                 stdout=subprocess.DEVNULL).returncode == 0:
        return python
    shutil.rmtree(tools, ignore_errors=True)
    log = os.path.join(log_dir, "tools.log")
    for command in ([sys.executable, "-m", "venv", tools],
                    [python, "-m", "pip", "install", "--quiet", VIRTUALENV]):
        status, output = run_logged(command, log, timeout=600)
        if status != 0:
            raise StepFailed("could not set up %s (%s):\n%s" % (VIRTUALENV, log, tail(output)))
    return python


def make_environment(host, interpreter, reuse):
    env_dir = os.path.join(ENVS, host)
    python = env_python(env_dir)
    if reuse and os.path.exists(python) and reports_version(python, host):
        return env_dir, False
    shutil.rmtree(env_dir, ignore_errors=True)
    log = os.path.join(LOGS, host + "-env.log")
    if host.startswith("2."):
        command = [tools_python(LOGS), "-m", "virtualenv", "-p", interpreter, env_dir]
    else:
        command = [interpreter, "-m", "venv", env_dir]
    status, output = run_logged(command, log, timeout=600)
    if status != 0 or not os.path.exists(python):
        raise StepFailed("could not make %s (%s):\n%s" % (env_dir, log, tail(output)))
    return env_dir, True


def install(host, env_dir, extras, reused):
    python = env_python(env_dir)
    env = clean_environment(env_dir)
    log = os.path.join(LOGS, host + "-install.log")
    if reused:
        # A reused environment keeps its dependencies, never the previous build of swivel.
        run_logged([python, "-m", "pip", "uninstall", "--yes", "swivel"],
                   os.path.join(LOGS, host + "-uninstall.log"), env=env, timeout=300)
    command = [python, "-m", "pip", "install", ".[%s]" % extras if extras else "."]
    started = time.time()
    status, output = run_logged(command, log, env=env, timeout=1800)
    if status != 0:
        raise StepFailed("pip install failed, status %s (%s):\n%s" % (status, log, tail(output)))
    return time.time() - started


def wheel_of(host, wheels):
    """The one wheel in `wheels` for this host's ABI."""
    abi = {"2.7": "cp27-cp27mu", "2.7-ucs2": "cp27-cp27m"}.get(
        host, "cp{0}-cp{0}".format(host.replace(".", "")))
    found = glob.glob(os.path.join(wheels, "swivel-*-%s-*.whl" % abi))
    if len(found) != 1:
        raise StepFailed("%d wheels for %s in %s, not one" % (len(found), abi, wheels))
    return found[0]


def install_wheel(host, env_dir, wheel, extras):
    """The wheel and what it needs at run time from binaries only, as a machine without a
    compiler installs it; then the suite's tools in whatever form the index has them."""
    python = env_python(env_dir)
    env = clean_environment(env_dir)
    started = time.time()
    for step, command in (
            ("wheel", [python, "-m", "pip", "install", "--only-binary", ":all:", wheel]),
            # The suite's tools are not compiled ahead: the suite imports a small part of them.
            ("extras", [python, "-m", "pip", "install", "--no-compile",
                        "%s[%s]" % (wheel, extras)])):
        log = os.path.join(LOGS, "%s-install-%s.log" % (host, step))
        status, output = run_logged(command, log, env=env, timeout=1800)
        if status != 0:
            raise StepFailed("pip install of the %s failed, status %s (%s):\n%s"
                             % (step, status, log, tail(output)))
    return time.time() - started


# The module the suite imports must be the installed one, and the command must do the batch.
SAMPLES_CHECK = r"""
import os, subprocess, sys, tempfile, swivel
site = os.path.join(sys.prefix, "lib")
if not os.path.abspath(swivel.__file__).startswith(site):
    sys.exit("swivel comes from %s, not from the environment" % swivel.__file__)
out = os.path.join(tempfile.mkdtemp(), "out")
command = os.path.join(os.path.dirname(sys.executable), "swivel")
subprocess.check_call([command, "samples", out, "45"], stdout=open(os.devnull, "w"))
if len(os.listdir(out)) != 4 * 8:
    sys.exit("swivel samples wrote %d files, not 32" % len(os.listdir(out)))
"""


def check_installed(host, env_dir):
    log = os.path.join(LOGS, host + "-samples.log")
    status, output = run_logged([env_python(env_dir), "-c", SAMPLES_CHECK], log,
                                env=clean_environment(env_dir), timeout=600)
    if status != 0:
        raise StepFailed("the installed wheel failed its first run (%s):\n%s" % (log, tail(output)))


def versions(env_dir):
    found = subprocess.run([env_python(env_dir), "-c", PROBE], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=clean_environment(env_dir), cwd=ENVS)
    try:
        return json.loads(found.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {}


def summary_of(output):
    """pytest's closing line ("3 failed, 120 passed, 2 skipped in 9.1s") and its counts."""
    for line in reversed(output.splitlines()):
        text = line.strip().strip("=").strip()
        if re.search(r"\bin [\d.]+ ?s", text) and (COUNT.search(text) or "no tests ran" in text):
            counts = {}
            for number, word in COUNT.findall(text):
                word = {"error": "errors", "warning": "warnings"}.get(word, word)
                counts[word] = int(number)
            return text, counts
    return None, {}


def describe_status(status):
    if status == 0:
        return "passed"
    if status == "timeout":
        return "timed out"
    if isinstance(status, int) and status < 0:
        try:
            return "crashed (%s)" % signal.Signals(-status).name
        except ValueError:
            return "crashed (signal %d)" % -status
    if status == 5:
        return "failed (no tests ran)"
    return "failed (exit %s)" % status


def run_suite(host, env_dir, pytest_args):
    log = os.path.join(LOGS, host + "-pytest.log")
    command = [env_python(env_dir), "-m", "pytest", "-q"] + pytest_args
    status, output = run_logged(command, log, env=clean_environment(env_dir), echo=True,
                                timeout=2400)
    line, counts = summary_of(output)
    return {"status": describe_status(status), "exit": status, "summary": line,
            "counts": counts, "log": os.path.relpath(log, ROOT)}


def run_bench(host, env_dir, bench_args):
    log = os.path.join(LOGS, host + "-bench.log")
    result_path = os.path.join(ROOT, "build", "bench-hosts", host + ".json")
    if os.path.exists(result_path):
        os.remove(result_path)
    os.makedirs(os.path.dirname(result_path), exist_ok=True)
    command = [env_python(env_dir), os.path.join("bench", "rotate.py"), "--threads", "1",
               "--json", result_path] + bench_args
    status, output = run_logged(command, log, env=clean_environment(env_dir), echo=True,
                                timeout=2400)
    entry = {"status": describe_status(status), "exit": status,
             "log": os.path.relpath(log, ROOT)}
    if status == 0 and os.path.exists(result_path):
        with open(result_path, encoding="utf-8") as figures:
            entry["figures"] = json.load(figures)
    elif status == 0:
        entry["status"] = "failed (no figures written)"
    return entry


def in_root(host, args, rest):
    """A host of a Debian root: the same steps, inside the root (tools/debian_root.py)."""
    if os.geteuid() != 0:
        return {"host": host, "status": "not found",
                "error": "its Debian root needs root (debootstrap, chroot, mounts)"}
    say("== host %s: %s in the %s root" % (host, find_interpreter(host),
                                           debian_root.HOSTS[host].name))
    started = time.time()
    entry = debian_root.run_host(host, rest, wheels=args.wheels, extras=args.extras)
    entry["counts"] = summary_of(entry.get("summary", ""))[1]
    entry["seconds"] = round(time.time() - started, 1)
    return entry


def one_host(host, args, rest):
    if host in debian_root.ONLY_IN_A_ROOT:
        return in_root(host, args, rest)
    entry = {"host": host}
    interpreter = find_interpreter(host)
    if not interpreter:
        entry["status"] = "not found"
        return entry
    entry["interpreter"] = interpreter
    started = time.time()
    try:
        say("== host %s: %s" % (host, interpreter))
        env_dir, fresh = make_environment(host, interpreter, args.reuse)
        say("   environment %s (%s)" % (os.path.relpath(env_dir, ROOT),
                                        "new" if fresh else "reused"))
        if args.wheels:
            wheel = wheel_of(host, args.wheels)
            seconds = install_wheel(host, env_dir, wheel, args.extras)
            say("   installed %s[%s] in %.0f s" % (os.path.basename(wheel), args.extras, seconds))
            check_installed(host, env_dir)
            say("   swivel samples OUT 45: 32 files, from the installed module")
            entry["wheel"] = os.path.basename(wheel)
        else:
            seconds = install(host, env_dir, args.extras, reused=not fresh)
            say("   installed .[%s] in %.0f s" % (args.extras, seconds))
        entry.update(versions(env_dir))
        entry.pop("executable", None)
        if args.bench:
            entry.update(run_bench(host, env_dir, rest))
        else:
            entry.update(run_suite(host, env_dir, rest))
    except StepFailed as failure:
        entry["status"] = "setup failed"
        entry["error"] = str(failure)
        say("   " + str(failure))
    entry["seconds"] = round(time.time() - started, 1)
    return entry


def print_table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    for cells in [header, ["-" * width for width in widths]] + rows:
        say("| " + " | ".join(str(cell).ljust(width) for cell, width in zip(cells, widths))
            + " |")


def test_table(results):
    rows = []
    for entry in results:
        counts = entry.get("counts", {})
        rows.append([entry["host"], entry.get("python", "-"), entry.get("maxunicode", "-"),
                     entry.get("numpy") or "-", entry.get("opencv") or "-",
                     counts.get("passed", 0), counts.get("failed", 0) + counts.get("errors", 0),
                     counts.get("skipped", 0), "%.0f" % entry.get("seconds", 0),
                     entry["status"]])
    print_table(["host", "python", "sys.maxunicode", "numpy", "opencv", "passed", "failed",
                 "skipped", "seconds", "result"], rows)


def ratio(figures, *keys):
    value = figures
    for key in keys:
        value = value.get(key, {}) if isinstance(value, dict) else {}
    return "%.3f" % value if isinstance(value, (int, float)) else "-"


def bench_table(results):
    rows = []
    for entry in results:
        figures = entry.get("figures", {})
        rows.append([entry["host"], entry.get("python", "-"), entry.get("numpy") or "-",
                     entry.get("opencv") or "-",
                     ratio(figures, "warp", "640x480", "swivel_over_warp"),
                     ratio(figures, "warp", "1920x1080", "swivel_over_warp"),
                     ratio(figures, "around_warp", "swivel_over_python"),
                     figures.get("cv2_threads", "-"), entry["status"]])
    print_table(["host", "python", "numpy", "opencv", "swivel/warp 640x480",
                 "swivel/warp 1920x1080", "around warp swivel/python", "cv2 threads",
                 "result"], rows)


def git_commit():
    try:
        found = subprocess.run(["git", "describe", "--always", "--dirty"], cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return found.stdout.decode().strip() or None
    except OSError:
        return None


def parse(argv):
    rest = []
    if "--" in argv:
        at = argv.index("--")
        argv, rest = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", action="append", choices=HOSTS, metavar="X.Y",
                        help="a host to run (repeatable; default: %s)" % " ".join(HOSTS))
    parser.add_argument("--reuse", action="store_true",
                        help="keep an existing .hosts/X.Y and its dependencies")
    parser.add_argument("--extras", default="test,dask,s3",
                        help="the package's extras to install (default: %(default)s, as make "
                             "test installs)")
    parser.add_argument("--wheels", metavar="DIR",
                        help="install each host's wheel from DIR (make wheels) instead of "
                             "building the tree, and run the samples through its command first")
    parser.add_argument("--bench", action="store_true",
                        help="run bench/rotate.py (one OpenCV thread) instead of the suite")
    args = parser.parse_args(argv)
    if args.wheels:
        # A wheel of the same version would count as installed already in a kept environment.
        args.wheels = os.path.abspath(args.wheels)
        args.reuse = False
    if args.bench and any(host in debian_root.ONLY_IN_A_ROOT for host in args.host or []):
        parser.error("--bench runs on the hosts of this machine, not on those of a Debian root")
    hosts = args.host or [host for host in HOSTS
                          if not (args.bench and host in debian_root.ONLY_IN_A_ROOT)]
    args.hosts = sorted(set(hosts), key=HOSTS.index)
    return args, rest


def main(argv):
    args, rest = parse(argv)
    require_all = os.environ.get("SWIVEL_REQUIRE_ALL_HOSTS") == "1"
    results = []
    rooted = [host for host in args.hosts if host in debian_root.ONLY_IN_A_ROOT]
    if rooted and os.geteuid() == 0:
        debian_root.prepare(rooted)
    for host in args.hosts:
        entry = one_host(host, args, rest)
        if entry["status"] == "not found":
            say("host %s: not found, %s" % (host, "a failure, since SWIVEL_REQUIRE_ALL_HOSTS=1"
                                           if require_all else "skipped"))
        else:
            say("host %s: %s%s" % (host, entry["status"],
                                   " (%s)" % entry["summary"] if entry.get("summary") else ""))
        results.append(entry)

    say()
    (bench_table if args.bench else test_table)(results)
    # Runs of the wheels on different hosts may go side by side: each writes a report of its own.
    name = "bench-hosts.json" if args.bench else (
        "test-wheels-%s.json" % "-".join(args.hosts) if args.wheels else "test-hosts.json")
    report = os.path.join(ROOT, "build", name)
    os.makedirs(os.path.dirname(report), exist_ok=True)
    with open(report, "w", encoding="utf-8") as out:
        json.dump({"commit": git_commit(),
                   "date": datetime.datetime.now(datetime.timezone.utc).isoformat(
                       timespec="seconds"),
                   "require_all_hosts": require_all, "extras": args.extras,
                   "arguments": rest, "hosts": results}, out, indent=2)
        out.write("\n")
    say("written to " + os.path.relpath(report, ROOT))

    failed = [entry["host"] for entry in results if entry["status"] != "passed"
              and (entry["status"] != "not found" or require_all)]
    if failed:
        say("failed hosts: " + " ".join(failed))
        return 1
    if not any(entry["status"] == "passed" for entry in results):
        say("no host ran")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
