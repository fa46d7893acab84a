#!/usr/bin/env python3
"""Runs the command and the suite on Debian's own interpreters, each inside a Debian root made
with debootstrap: Debian 11's Python 3.9 and 2.7, and Debian sid's Python 3.14 and 3.15. All
four are built without a shared libpython (the executable holds it).

    python3 tools/debian_root.py [--host X.Y ...] [--source] [-- PYTEST_ARGS]

Without --host, Debian 11's two hosts. Each root is made once (debootstrap --variant=minbase
with only the packages its hosts need; installed from Debian's packages when missing) and kept
under build/, remade when its package list changes. For each host, inside its root (chroot,
with /proc and /dev bound and a /tmp of its own in a mount namespace of its own, so nothing
stays mounted and two hosts of one root can run side by side): a fresh environment, the host's
wheel from dist/ installed with --only-binary :all: (NumPy and OpenCV come as the index's
wheels) or, with --source, the tree built there by the root's g++; then the test tools,
`swivel samples OUT 45`, and the suite from a copy of the tree's tests run against the
installed module. tools/run_hosts.py runs 3.14 and 3.15 through here, and tools/build_wheels.py
builds their wheels here (build_raw_wheel). Needs root. A failed step is a failure.
"""

import argparse
import glob
import hashlib
import json
import os
import shlex
import shutil
import stat
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIRROR = "http://deb.debian.org/debian"
# What the suite reads from the tree, copied into the root for each run: besides the suites and
# their inputs, the pages whose examples it runs, the benchmarks' reference renditions, and the
# C++ sources whose calls into the command package it checks by name.
TREE_PARTS = ["tests", "examples", "samples", "pytest.ini", "README.md", "docs", "bench",
              "driver", "launcher", "module"]
# What a build from the tree leaves out: outputs, environments, the repository.
NOT_SOURCES = shutil.ignore_patterns("build", "dist", ".git", ".venv*", ".hosts", "demo-output",
                                     "__pycache__", ".pytest_cache", ".hypothesis", "*.so")
# virtualenv 20.22 dropped Python 2; the release before it seeds 2.7 environments with pip
# 20.3.4.
VIRTUALENV = "virtualenv<20.22"
# Each outcome of the batch on the samples: 4 images, 8 angles.
SAMPLE_OUTPUTS = 4 * 8
# What a source build needs in a root beyond its packages; CMake and Ninja come from the index
# with the build's other requirements.
COMPILER_PACKAGES = ["g++"]
# The mirror may serve a snapshot of sid whose Release file is past its Valid-Until date
# (debootstrap does not look at it); apt still checks the file's signature.
FROZEN_MIRROR = "-o Acquire::Check-Valid-Until=false"


class Root(object):
    """A Debian root: its release, its folder under build/, its packages and its hosts (each
    host's interpreter and the ABI tag of its wheels)."""

    def __init__(self, name, suite, folder, packages, hosts):
        self.name = name
        self.suite = suite
        self.path = os.path.join(ROOT, "build", folder)
        self.made = os.path.join(self.path, ".swivel-root-made")
        self.logs = os.path.join(ROOT, "build", folder + "-logs")
        self.packages = packages
        self.hosts = hosts

    def recipe(self):
        return {"suite": self.suite, "mirror": MIRROR, "packages": self.packages}


ROOTS = [
    # OpenCV 4.1.2 on 2.7 needs libglib2.0-0.
    Root("Debian 11", "bullseye", "debian11",
         ["python3", "python3-venv", "python2.7", "libglib2.0-0", "ca-certificates"],
         {"3.9": ("/usr/bin/python3.9", "cp39-cp39"),
          "2.7": ("/usr/bin/python2.7", "cp27-cp27mu")}),
    # The headers are there for the wheels, which are built inside this root.
    Root("Debian sid", "sid", "debian-sid",
         ["python3.14", "python3.14-venv", "python3.14-dev", "python3.15", "python3.15-venv",
          "python3.15-dev", "ca-certificates"],
         {"3.14": ("/usr/bin/python3.14", "cp314-cp314"),
          "3.15": ("/usr/bin/python3.15", "cp315-cp315")}),
]
HOSTS = {host: root for root in ROOTS for host in root.hosts}
DEFAULT_HOSTS = ["3.9", "2.7"]
# The hosts that have no interpreter outside a root: tools/run_hosts.py and
# tools/build_wheels.py run and build these here. Debian 11's 3.9 and 2.7 stand beside pyenv's.
ONLY_IN_A_ROOT = ["3.14", "3.15"]


def say(line=""):
    print(line, flush=True)


# The root's own settings, not this machine's: its pip configuration points at folders that
# the root does not have. pip is told to trust the root's certificate store, which holds this
# machine's local authorities (see trust_local_authorities): the pip that virtualenv seeds for
# 2.7 would otherwise trust only the bundle it carries.
ROOT_ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                    "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive",
                    "PIP_CERT": "/etc/ssl/certs/ca-certificates.crt"}


def run_logged(command, log, timeout, env=None):
    os.makedirs(os.path.dirname(log), exist_ok=True)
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


def remove_special_files(root):
    """Leaves the new root with regular files, folders and links only. debootstrap makes
    device nodes in its /dev (each run binds this machine's /dev over it); in the tree,
    whatever copies it would read them as endless or blocking files (pip 20.3 on 2.7 copies a
    source tree before it builds, special files included). A run adds none to the root: its
    /tmp is a folder of its own outside the root, and its work folder goes when it ends."""
    for made in ("envs", "work"):
        os.makedirs(os.path.join(root.path, made), exist_ok=True)
    for folder, _, names in os.walk(root.path):
        for name in names:
            path = os.path.join(folder, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode) or \
                    stat.S_ISSOCK(mode):
                os.remove(path)


def is_made(root):
    if not os.path.exists(root.made):
        return False
    with open(root.made) as recorded:
        try:
            return json.load(recorded) == root.recipe()
        except ValueError:
            return False


def make_root(root):
    """Makes `root` unless it is there with the same recipe. Not for two processes at once:
    each caller makes the roots it needs before it starts hosts side by side."""
    if is_made(root):
        return
    if shutil.which("debootstrap") is None:
        subprocess.check_call(["apt-get", "update"])
        subprocess.check_call(["apt-get", "install", "-y", "--no-install-recommends",
                               "debootstrap"])
    shutil.rmtree(root.path, ignore_errors=True)
    os.makedirs(root.path)
    say("making the %s root in %s" % (root.name, os.path.relpath(root.path, ROOT)))
    status, output, seconds, log = run_logged(
        ["debootstrap", "--variant=minbase", "--include=" + ",".join(root.packages), root.suite,
         root.path, MIRROR], os.path.join(root.logs, "debootstrap.log"), timeout=1800)
    if status != 0:
        raise SystemExit("debootstrap failed (%s), see %s:\n%s" % (status, log, output[-3000:]))
    remove_special_files(root)
    with open(root.made, "w") as out:
        json.dump(root.recipe(), out)
    say("   made in %.0f s" % seconds)


def authorities_digest(folder):
    digest = hashlib.sha256()
    for base, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            with open(os.path.join(base, name), "rb") as data:
                digest.update(name.encode() + b"\0" + data.read() + b"\0")
    return digest.hexdigest()


def trust_local_authorities(root):
    """The root resolves names and trusts what this machine does: a network whose traffic
    passes an inspecting proxy presents certificates signed by an authority of its own. The
    root's store is remade only when this machine's authorities changed since it was last
    made, so runs that start side by side find it whole."""
    shutil.copy2("/etc/resolv.conf", os.path.join(root.path, "etc", "resolv.conf"))
    local_authorities = "/usr/local/share/ca-certificates"
    wanted = authorities_digest(local_authorities) if os.path.isdir(local_authorities) else ""
    recorded = os.path.join(root.path, ".swivel-local-authorities")
    if os.path.exists(recorded) and open(recorded).read() == wanted:
        return
    inside = os.path.join(root.path, local_authorities.lstrip("/"))
    shutil.rmtree(inside, ignore_errors=True)
    if os.path.isdir(local_authorities):
        shutil.copytree(local_authorities, inside)
    else:
        os.makedirs(inside)
    status, output, _, log = run_logged(
        ["chroot", root.path, "update-ca-certificates", "--fresh"],
        os.path.join(root.logs, "certificates.log"), timeout=300, env=ROOT_ENVIRONMENT)
    if status != 0:
        raise SystemExit("update-ca-certificates failed in %s (%s):\n%s"
                         % (root.path, log, output[-2000:]))
    with open(recorded, "w") as out:
        out.write(wanted)


def run_inside(root, work, script, log, timeout, binds=()):
    """Runs the shell script `script` in the root, from its folder /work/`work`, in a mount
    namespace of its own with /proc, /dev, a fresh /tmp and `binds` ((outside, inside) folder
    pairs) mounted for this run only. The /tmp is a folder of this machine's disk, as the
    other hosts' is: a tmpfs lists a folder in another order."""
    folder = os.path.join(root.path, "work", work)
    with open(os.path.join(folder, "run.sh"), "w") as out:
        out.write("set -e\nexport PYTHONDONTWRITEBYTECODE=1\n" + script)
    scratch = os.path.join(root.path + "-tmp", work)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    os.chmod(scratch, 0o1777)
    mounts = ["mount -t proc proc {root}/proc", "mount --rbind /dev {root}/dev",
              "mount --bind %s {root}/tmp" % shlex.quote(scratch)]
    for outside, inside in binds:
        os.makedirs(os.path.join(root.path, inside.lstrip("/")), exist_ok=True)
        mounts.append("mount --bind %s {root}%s" % (shlex.quote(outside), shlex.quote(inside)))
    command = " && ".join(mounts + ["exec chroot {root} /bin/sh /work/%s/run.sh" % work])
    try:
        return run_logged(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           command.format(root=shlex.quote(root.path))],
                          log, timeout=timeout, env=ROOT_ENVIRONMENT)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def new_work_folder(root, work):
    folder = os.path.join(root.path, "work", work)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def ensure_compiler(root):
    """Installs the root's g++ for builds from the tree, once."""
    if os.path.exists(os.path.join(root.path, "usr", "bin", "g++")):
        return
    new_work_folder(root, "compiler")
    say("   installing %s in the %s root" % (" ".join(COMPILER_PACKAGES), root.name))
    status, output, _, log = run_inside(
        root, "compiler", "apt-get %s update -q\napt-get install -y -q --no-install-recommends %s\n"
        % (FROZEN_MIRROR, " ".join(COMPILER_PACKAGES)), os.path.join(root.logs, "compiler.log"),
        timeout=1200)
    if status != 0:
        raise SystemExit("could not install %s in %s (%s):\n%s"
                         % (" ".join(COMPILER_PACKAGES), root.path, log, output[-3000:]))


def make_environment_step(host):
    interpreter, _ = HOSTS[host].hosts[host]
    env_dir = "/envs/" + host
    if host.startswith("2."):
        return env_dir, ("python3 -m venv /envs/tools-%s && /envs/tools-%s/bin/pip install "
                         "--quiet %s && /envs/tools-%s/bin/virtualenv --quiet -p %s %s"
                         % (host, host, shlex.quote(VIRTUALENV), host, interpreter, env_dir))
    return env_dir, "%s -m venv %s" % (interpreter, env_dir)


# Printed inside the root after the installation, for the table: the versions that ran.
PROBE = ("import json, platform, sys, numpy, cv2; print('== versions ' + json.dumps("
         "{'python': platform.python_version(), 'numpy': numpy.__version__, "
         "'opencv': cv2.__version__, 'maxunicode': sys.maxunicode}))")


def host_script(host, install_steps, pytest_args, work):
    """The steps inside the root after the environment is made: the package, the module's
    origin, the samples, the suite."""
    env_dir, make_env = make_environment_step(host)
    python = env_dir + "/bin/python"
    steps = [
        "rm -rf %s" % env_dir,
        "echo '== environment' && " + make_env,
    ] + [step.format(python=python) for step in install_steps] + [
        "cd /work/%s" % work,
        "echo '== module' && %s -c 'import swivel, sys; sys.stdout.write(swivel.__file__ + \"\\n\")'"
        " | tee /tmp/module-path && grep -q '^%s/lib/' /tmp/module-path" % (python, env_dir),
        "%s -c %s" % (python, shlex.quote(PROBE)),
        "echo '== samples' && rm -rf /tmp/samples-out && %s/bin/swivel samples /tmp/samples-out 45"
        " > /tmp/samples.log && test $(ls /tmp/samples-out | wc -l) -eq %d && tail -n 1 /tmp/samples.log"
        % (env_dir, SAMPLE_OUTPUTS),
        "echo '== suite' && %s -m pytest -q -rs -p no:cacheprovider %s"
        % (python, " ".join(shlex.quote(argument) for argument in pytest_args)),
    ]
    return "\n".join(steps) + "\n"


def copy_tests(folder):
    for part in TREE_PARTS:
        source = os.path.join(ROOT, part)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, os.path.join(folder, part))


def wheel_for(host, wheels):
    _, tag = HOSTS[host].hosts[host]
    found = glob.glob(os.path.join(wheels, "swivel-*-%s-*.whl" % tag))
    if len(found) != 1:
        return None, "no wheel (%d found in %s for %s)" % (len(found), wheels, tag)
    return found[0], None


def run_host(host, pytest_args, wheels=None, extras="test,dask"):
    """The host's run inside its root: the wheel from `wheels` (a folder) or, without it, the
    tree built there. Returns the entry of the host's row: status, summary, counts, versions,
    log. The root must be made (make_root)."""
    root = HOSTS[host]
    entry = {"host": host, "root": root.name}
    work = "run-" + host
    folder = new_work_folder(root, work)
    if wheels:
        wheel, problem = wheel_for(host, wheels)
        if problem:
            entry["status"] = problem
            return entry
        shutil.copy2(wheel, folder)
        inside = "/work/%s/%s" % (work, os.path.basename(wheel))
        entry["wheel"] = os.path.basename(wheel)
        install = [
            # The package and what it needs at run time, from binaries only.
            "echo '== wheel' && {python} -m pip install --quiet --only-binary :all: " + inside,
            # The suite's own tools, in whatever form the index has them for this host.
            "echo '== test tools' && {python} -m pip install --quiet --no-compile '%s[%s]'" % (inside, extras),
        ]
        described = os.path.relpath(wheel, ROOT)
    else:
        ensure_compiler(root)
        shutil.copytree(ROOT, os.path.join(folder, "source"), ignore=NOT_SOURCES)
        install = ["echo '== build' && {python} -m pip install --quiet '/work/%s/source[%s]'"
                   % (work, extras)]
        described = "the tree, built by the root's g++"
    copy_tests(folder)
    say("== %s, host %s: %s" % (root.name, host, described))
    status, output, seconds, log = run_inside(
        root, work, host_script(host, install, pytest_args, work),
        os.path.join(root.logs, "%s.log" % host), timeout=3600)
    shutil.rmtree(folder, ignore_errors=True)
    summary = [line for line in output.splitlines() if " in " in line and
               ("passed" in line or "failed" in line)]
    for line in output.splitlines():
        if line.startswith("== versions "):
            entry.update(json.loads(line[len("== versions "):]))
    entry.update({"seconds": round(seconds), "log": log,
                  "status": "passed" if status == 0 else "failed (%s)" % status,
                  "summary": summary[-1].strip("= ") if summary else ""})
    if status != 0:
        say(output[-4000:])
    return entry


def build_raw_wheel(host, sdist, raw_dir, compiler, zig_package, zig_cache, log):
    """Builds the host's wheel from `sdist` inside its root by the wheels' compiler script
    `compiler`, with the ziglang package folder `zig_package` and zig's cache `zig_cache`
    (both this machine's, bound into the root); leaves it in `raw_dir`. The root must be made."""
    root = HOSTS[host]
    interpreter, _ = root.hosts[host]
    work = "wheel-" + host
    folder = new_work_folder(root, work)
    shutil.copy2(sdist, folder)
    shutil.copytree(os.path.dirname(compiler), os.path.join(folder, "compiler"))
    # The interpreter that runs zig's launcher: the root's own, seeing only the bound package.
    with open(os.path.join(folder, "zig-python"), "w") as out:
        out.write("#!/bin/sh\nPYTHONPATH=/opt/ziglang exec %s \"$@\"\n" % interpreter)
    os.chmod(os.path.join(folder, "zig-python"), 0o755)
    env_dir = "/envs/wheel-" + host
    # Debian's Python.h includes the multiarch <x86_64-linux-gnu/pythonX.Y/pyconfig.h>, which
    # sits under /usr/include; zig's clang searches only its own C library's headers, and
    # /usr/include would bring the root's newer glibc in. A folder that holds just that
    # subfolder, by a link, gives the compiler the one header.
    config = ("import sysconfig; v = sysconfig.get_config_var; "
              "print(v('MULTIARCH') + '/' + v('INCLUDEPY').rsplit('/', 1)[1])")
    script = "\n".join([
        "rm -rf %s /work/%s/raw" % (env_dir, work),
        "%s -m venv %s" % (interpreter, env_dir),
        "config=$(%s -c %s)" % (interpreter, shlex.quote(config)),
        "mkdir -p /work/%s/multiarch/$(dirname $config)" % work,
        "ln -s /usr/include/$config /work/%s/multiarch/$config" % work,
        "export CXX=/work/%s/compiler/%s SWIVEL_ZIG_PYTHON=/work/%s/zig-python "
        "ZIG_GLOBAL_CACHE_DIR=/opt/zig-cache SKBUILD_BUILD_DIR=/tmp/build "
        "CXXFLAGS=\"-isystem /work/%s/multiarch\"" % (work, os.path.basename(compiler), work, work),
        "%s/bin/python -m pip wheel --no-deps --wheel-dir /work/%s/raw /work/%s/%s"
        % (env_dir, work, work, os.path.basename(sdist)),
    ]) + "\n"
    binds = [(zig_package, "/opt/ziglang/ziglang"), (zig_cache, "/opt/zig-cache")]
    status, output, seconds, log = run_inside(root, work, script, log, timeout=1800, binds=binds)
    built = glob.glob(os.path.join(folder, "raw", "*.whl"))
    if status != 0 or len(built) != 1:
        raise SystemExit("the %s wheel's build in the %s root failed (%s), see %s:\n%s"
                         % (host, root.name, status, log, output[-3000:]))
    os.makedirs(raw_dir, exist_ok=True)
    shutil.copy2(built[0], raw_dir)
    shutil.rmtree(folder, ignore_errors=True)
    return os.path.join(raw_dir, os.path.basename(built[0]))


def prepare(hosts):
    """Makes the roots of `hosts` and has them trust this machine's authorities; before any
    of their hosts runs. Runs of different hosts may then share a root side by side; a host's
    runs go one at a time (each has one work folder and environment in its root)."""
    if os.geteuid() != 0:
        raise SystemExit("debootstrap, chroot and mounts need root")
    for root in ROOTS:
        if any(HOSTS[host] is root for host in hosts):
            make_root(root)
            trust_local_authorities(root)


def main(argv):
    rest = []
    if "--" in argv:
        at = argv.index("--")
        argv, rest = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", action="append", choices=sorted(HOSTS), metavar="X.Y",
                        help="a host to run (repeatable; default: %s)" % " ".join(DEFAULT_HOSTS))
    parser.add_argument("--source", action="store_true",
                        help="build the tree inside the root instead of installing dist/'s wheel")
    args = parser.parse_args(argv)
    hosts = args.host or DEFAULT_HOSTS
    prepare(hosts)
    wheels = None if args.source else os.path.join(ROOT, "dist")
    results = [run_host(host, rest, wheels) for host in hosts]
    say()
    for entry in results:
        say("| %s %-4s | %-8s | %s | %s s | %s |" % (
            entry["root"], entry["host"], entry["status"], entry.get("summary", ""),
            entry.get("seconds", "-"), entry.get("log", "")))
    return 0 if all(entry["status"] == "passed" for entry in results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
