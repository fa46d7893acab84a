#!/usr/bin/env python3
"""Installs the wheels in dist/ on Debian 11's own Python 3.9 and 2.7, which are built
without a shared libpython and come with no compiler, and runs the command and the suite
there.

    python3 tools/debian_root.py [--host 3.9] [--host 2.7] [-- PYTEST_ARGS]

The Debian root is made once with debootstrap (installed from Debian's packages when
missing) under build/debian11. For each host, inside the root (chroot, with /proc and /dev
bound in a mount namespace of its own, so nothing stays mounted): a fresh environment, the
host's wheel installed with --only-binary :all: (NumPy and OpenCV come as the index's
wheels), then the test tools, `swivel samples OUT 45`, and the suite from a copy of the
tree's tests run against the installed module. Needs root. A failed step is a failure.
"""

import argparse
import glob
import os
import shlex
import shutil
import stat
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEBIAN = os.path.join(ROOT, "build", "debian11")
MADE = os.path.join(DEBIAN, ".swivel-root-made")
MIRROR = "http://deb.debian.org/debian"
PACKAGES = "python3,python3-venv,python2.7,libglib2.0-0,ca-certificates"
LOGS = os.path.join(ROOT, "build", "debian11-logs")
# What the suite reads from the tree, copied into the root for each run.
TREE_PARTS = ["tests", "examples", "samples", "pytest.ini"]
# Debian's own interpreters and the ABI tags of their wheels. virtualenv 20.22 dropped
# Python 2; the release before it seeds 2.7 environments with pip 20.3.4.
HOSTS = {"3.9": ("/usr/bin/python3.9", "cp39-cp39"), "2.7": ("/usr/bin/python2.7", "cp27-cp27mu")}
VIRTUALENV = "virtualenv<20.22"
# Each outcome of the batch on the samples: 4 images, 8 angles.
SAMPLE_OUTPUTS = 4 * 8


def say(line=""):
    print(line, flush=True)


# The root's own settings, not this machine's: its pip configuration points at folders that
# the root does not have. pip is told to trust the root's certificate store, which holds this
# machine's local authorities (see copy_tree): the pip that virtualenv seeds for 2.7 would
# otherwise trust only the bundle it carries.
ROOT_ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                    "HOME": "/root", "LANG": "C.UTF-8",
                    "PIP_CERT": "/etc/ssl/certs/ca-certificates.crt"}


def run_logged(command, log_name, timeout, env=None):
    log = os.path.join(LOGS, log_name)
    started = time.time()
    with open(log, "w") as out:
        try:
            status = subprocess.call(command, stdout=out, stderr=subprocess.STDOUT,
                                     timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            status = "timeout"
    with open(log) as written:
        output = written.read()
    return status, output, time.time() - started, os.path.relpath(log, ROOT)


def remove_special_files():
    """Leaves the root with regular files, folders and links only. debootstrap makes device
    nodes in its /dev (each run binds this machine's /dev over it), and the suite leaves
    fifos and sockets in its /tmp; in the tree, whatever copies it would read them as endless
    or blocking files (pip 20.3 on 2.7 copies a source tree before it builds, special files
    included). What a run made (/tmp, the environments, the copied tree) goes too: the next
    run makes its own."""
    for made in ("tmp", "envs", "work"):
        path = os.path.join(DEBIAN, made)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
    os.makedirs(os.path.join(DEBIAN, "tmp"))
    os.chmod(os.path.join(DEBIAN, "tmp"), 0o1777)
    for folder, _, names in os.walk(DEBIAN):
        for name in names:
            path = os.path.join(folder, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode) or \
                    stat.S_ISSOCK(mode):
                os.remove(path)


def make_root():
    if os.path.exists(MADE):
        remove_special_files()
        return
    if shutil.which("debootstrap") is None:
        subprocess.check_call(["apt-get", "update"])
        subprocess.check_call(["apt-get", "install", "-y", "--no-install-recommends",
                               "debootstrap"])
    shutil.rmtree(DEBIAN, ignore_errors=True)
    os.makedirs(DEBIAN)
    say("making the Debian 11 root in %s" % os.path.relpath(DEBIAN, ROOT))
    status, output, seconds, log = run_logged(
        ["debootstrap", "--variant=minbase", "--include=" + PACKAGES, "bullseye", DEBIAN,
         MIRROR], "debootstrap.log", timeout=1800)
    if status != 0:
        raise SystemExit("debootstrap failed (%s), see %s:\n%s" % (status, log, output[-3000:]))
    remove_special_files()
    open(MADE, "w").close()
    say("   made in %.0f s" % seconds)


def host_script(host, wheel, pytest_args):
    """The steps inside the root, as one shell script; the root's /work is the copied tree."""
    interpreter, _ = HOSTS[host]
    env_dir = "/envs/" + host
    python = env_dir + "/bin/python"
    wheel_inside = "/work/dist/" + os.path.basename(wheel)
    if host.startswith("2."):
        make_env = ("python3 -m venv /envs/tools && /envs/tools/bin/pip install --quiet %s && "
                    "/envs/tools/bin/virtualenv --quiet -p %s %s"
                    % (shlex.quote(VIRTUALENV), interpreter, env_dir))
    else:
        make_env = "%s -m venv %s" % (interpreter, env_dir)
    steps = [
        "set -e",
        "export PYTHONDONTWRITEBYTECODE=1",
        "update-ca-certificates --fresh > /dev/null",
        "rm -rf /envs && mkdir /envs",
        "echo '== environment' && " + make_env,
        # The package and what it needs at run time, from binaries only.
        "echo '== wheel' && %s -m pip install --quiet --only-binary :all: %s"
        % (python, wheel_inside),
        # The suite's own tools, in whatever form the index has them for this host.
        "echo '== test tools' && %s -m pip install --quiet '%s[test,dask]'" % (python, wheel_inside),
        "cd /work",
        "echo '== module' && %s -c 'import swivel, sys; sys.stdout.write(swivel.__file__ + \"\\n\")'"
        " | tee /tmp/module-path && grep -q '^%s/lib/' /tmp/module-path" % (python, env_dir),
        "echo '== samples' && rm -rf /tmp/samples-out && %s/bin/swivel samples /tmp/samples-out 45"
        " > /tmp/samples.log && test $(ls /tmp/samples-out | wc -l) -eq %d && tail -n 1 /tmp/samples.log"
        % (env_dir, SAMPLE_OUTPUTS),
        "echo '== suite' && %s -m pytest -q -rs -p no:cacheprovider %s"
        % (python, " ".join(shlex.quote(argument) for argument in pytest_args)),
    ]
    return "\n".join(steps) + "\n"


def copy_tree(wheel):
    work = os.path.join(DEBIAN, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "dist"))
    for part in TREE_PARTS:
        source = os.path.join(ROOT, part)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(work, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, os.path.join(work, part))
    shutil.copy2(wheel, os.path.join(work, "dist"))
    shutil.copy2("/etc/resolv.conf", os.path.join(DEBIAN, "etc", "resolv.conf"))
    # The root trusts what this machine trusts: a network whose traffic passes an inspecting
    # proxy presents certificates signed by an authority of its own.
    local_authorities = "/usr/local/share/ca-certificates"
    inside = os.path.join(DEBIAN, local_authorities.lstrip("/"))
    shutil.rmtree(inside, ignore_errors=True)
    if os.path.isdir(local_authorities):
        shutil.copytree(local_authorities, inside)
    else:
        os.makedirs(inside)


def one_host(host, pytest_args):
    _, tag = HOSTS[host]
    wheels = glob.glob(os.path.join(ROOT, "dist", "swivel-*-%s-*.whl" % tag))
    if len(wheels) != 1:
        return {"host": host, "status": "no wheel (%d found in dist/ for %s)" % (len(wheels), tag)}
    copy_tree(wheels[0])
    script = os.path.join(DEBIAN, "work", "run.sh")
    with open(script, "w") as out:
        out.write(host_script(host, wheels[0], pytest_args))
    # A private mount namespace: /proc and /dev are bound for this run only.
    inside = ("mount -t proc proc {root}/proc && mount --rbind /dev {root}/dev && "
              "exec chroot {root} /bin/sh /work/run.sh").format(root=shlex.quote(DEBIAN))
    say("== Debian 11, host %s: %s" % (host, os.path.relpath(wheels[0], ROOT)))
    status, output, seconds, log = run_logged(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c", inside],
        "%s.log" % host, timeout=3600, env=ROOT_ENVIRONMENT)
    remove_special_files()
    summary = [line for line in output.splitlines() if " in " in line and
               ("passed" in line or "failed" in line)]
    entry = {"host": host, "wheel": os.path.basename(wheels[0]), "seconds": round(seconds),
             "status": "passed" if status == 0 else "failed (%s)" % status,
             "summary": summary[-1].strip("= ") if summary else "", "log": log}
    if status != 0:
        say(output[-4000:])
    return entry


def main(argv):
    rest = []
    if "--" in argv:
        at = argv.index("--")
        argv, rest = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", action="append", choices=sorted(HOSTS), metavar="X.Y")
    args = parser.parse_args(argv)
    if os.geteuid() != 0:
        raise SystemExit("debootstrap, chroot and mounts need root")
    os.makedirs(LOGS, exist_ok=True)
    make_root()
    results = [one_host(host, rest) for host in (args.host or ["3.9", "2.7"])]
    say()
    for entry in results:
        say("| Debian 11 %-4s | %-8s | %s | %s |" % (entry["host"], entry["status"],
                                                  entry.get("summary", ""), entry.get("log", "")))
    return 0 if all(entry["status"] == "passed" for entry in results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
