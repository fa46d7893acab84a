#!/usr/bin/env python3
"""Builds, once per machine, the narrow-Unicode host: CPython 2.7.18 with two-byte Unicode
(`--enable-unicode=ucs2`) and a shared libpython, from Debian's python2.7 source package.

    python3 tools/narrow_python.py        # prints the interpreter's path, building it first

The source comes from Debian 11's archive through apt-get source, with apt's state kept under
build/narrow27/apt (the machine's own apt configuration is left alone): apt checks the source
index against the archive's signed Release file and the .dsc against that index; the upstream
tarball is then checked here against the .dsc's SHA-256 and against the checksum this file
pins, which is also what the installed build is kept under. A second call finds the build and
returns at once; a changed pin or configure line builds anew. Needs the machine's C compiler
and the development packages listed below (installed with apt-get when missing, as root).
"""

import json
import os
import shutil
import subprocess
import tarfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "narrow27")
PREFIX = os.path.join(BUILD, "python")
MADE = os.path.join(PREFIX, ".swivel-made.json")
APT = os.path.join(BUILD, "apt")
SOURCE = os.path.join(BUILD, "source")
WORK = os.path.join(BUILD, "work")
LOGS = os.path.join(BUILD, "logs")
INTERPRETER = os.path.join(PREFIX, "bin", "python2.7")

# Debian 11 is the last release with a python2.7 source package; apt's signature check needs
# the archive keyring that every Debian machine carries.
SOURCES_LINE = ("deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
                "http://deb.debian.org/debian bullseye main\n")
PACKAGE = "python2.7"
TARBALL = "python2.7_2.7.18.orig.tar.gz"
TARBALL_SHA256 = "da3080e3b488f648a3d7a4560ddee895284c3380b11d6de75edb986526b9a814"
UNPACKED = "Python-2.7.18"
# The rpath lets the executable find its own libpython without LD_LIBRARY_PATH.
CONFIGURE = ["--enable-unicode=ucs2", "--enable-shared", "--prefix=" + PREFIX,
             "LDFLAGS=-Wl,-rpath," + os.path.join(PREFIX, "lib")]
# What the build needs beyond the compiler for the modules that pip and the suite use: ssl
# (pip reaches the index over https), zlib (wheels), ctypes, bz2.
BUILD_PACKAGES = ["gcc", "make", "libc6-dev", "libssl-dev", "zlib1g-dev", "libffi-dev",
                  "libbz2-dev"]
# The probe that a finished build must pass: two-byte Unicode, the shared library, and the
# modules named above.
CHECK = ("import sys, sysconfig, ssl, zlib, ctypes, bz2; "
         "assert sys.maxunicode == 0xFFFF, sys.maxunicode; "
         "assert sysconfig.get_config_var('Py_ENABLE_SHARED') == 1; "
         "print(sys.version.split()[0])")


def say(line=""):
    print(line, flush=True)


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def run_logged(command, log_name, cwd=None, env=None):
    os.makedirs(LOGS, exist_ok=True)
    log = os.path.join(LOGS, log_name)
    with open(log, "w") as out:
        status = subprocess.call(command, stdout=out, stderr=subprocess.STDOUT, cwd=cwd, env=env)
    if status != 0:
        with open(log) as written:
            tail = "".join(written.readlines()[-30:])
        raise SystemExit("%s failed (status %s); the whole output is in %s:\n%s"
                         % (" ".join(command), status, os.path.relpath(log, ROOT), tail))


def wanted():
    return {"tarball_sha256": TARBALL_SHA256, "configure": CONFIGURE}


def is_made():
    if not (os.path.exists(MADE) and os.path.exists(INTERPRETER)):
        return False
    with open(MADE) as recorded:
        try:
            if json.load(recorded) != wanted():
                return False
        except ValueError:
            return False
    return subprocess.call([INTERPRETER, "-c", CHECK], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) == 0


def missing_packages():
    missing = []
    for package in BUILD_PACKAGES:
        found = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if b"install ok installed" not in found.stdout:
            missing.append(package)
    return missing


def install_build_packages():
    missing = missing_packages()
    if not missing:
        return
    if os.geteuid() != 0:
        raise SystemExit("the narrow 2.7 build needs %s; install them (as root: apt-get "
                         "install %s)" % (" ".join(missing), " ".join(missing)))
    say("   installing %s" % " ".join(missing))
    run_logged(["apt-get", "update"], "apt-machine-update.log")
    run_logged(["apt-get", "install", "-y", "--no-install-recommends"] + missing,
               "apt-machine-install.log",
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def apt_options():
    return ["-o", "Dir::Etc::SourceList=" + os.path.join(APT, "sources.list"),
            "-o", "Dir::Etc::SourceParts=" + os.path.join(APT, "sources.list.d"),
            "-o", "Dir::State::Lists=" + os.path.join(APT, "lists"),
            "-o", "Dir::Cache=" + os.path.join(APT, "cache"),
            "-o", "Debug::NoLocking=1"]


def sha256_of(path):
    import hashlib
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def dsc_sha256(dsc, name):
    """The SHA-256 that the .dsc gives for `name` (its Checksums-Sha256 field)."""
    in_field = False
    with open(dsc) as text:
        for line in text:
            if line.startswith("Checksums-Sha256:"):
                in_field = True
                continue
            if in_field:
                if not line.startswith(" "):
                    break
                fields = line.split()
                if len(fields) == 3 and fields[2] == name:
                    return fields[0]
    return None


def fetch_source():
    """The checked upstream tarball of Debian's source package."""
    shutil.rmtree(APT, ignore_errors=True)
    shutil.rmtree(SOURCE, ignore_errors=True)
    for folder in ("lists/partial", "cache/archives/partial", "sources.list.d"):
        os.makedirs(os.path.join(APT, folder))
    os.makedirs(SOURCE)
    with open(os.path.join(APT, "sources.list"), "w") as out:
        out.write(SOURCES_LINE)
    run_logged(["apt-get"] + apt_options() + ["update"], "apt-update.log")
    run_logged(["apt-get"] + apt_options() + ["source", "--download-only", PACKAGE],
               "apt-source.log", cwd=SOURCE)
    dscs = [name for name in os.listdir(SOURCE) if name.endswith(".dsc")]
    tarball = os.path.join(SOURCE, TARBALL)
    if len(dscs) != 1 or not os.path.exists(tarball):
        raise SystemExit("apt-get source left %s in %s, not one .dsc and %s"
                         % (sorted(os.listdir(SOURCE)), SOURCE, TARBALL))
    listed = dsc_sha256(os.path.join(SOURCE, dscs[0]), TARBALL)
    found = sha256_of(tarball)
    if listed != found:
        raise SystemExit("%s: SHA-256 %s, but %s lists %s" % (TARBALL, found, dscs[0], listed))
    if found != TARBALL_SHA256:
        raise SystemExit("%s: SHA-256 %s, not the pinned %s" % (TARBALL, found, TARBALL_SHA256))
    return tarball, dscs[0]


def build(tarball):
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.rmtree(PREFIX, ignore_errors=True)
    os.makedirs(WORK)
    with tarfile.open(tarball) as archive:
        for member in archive.getmembers():
            # Only files and folders of the tree it is meant to unpack (the checked tarball
            # holds nothing else, no link among them).
            inside = member.name == UNPACKED or member.name.startswith(UNPACKED + "/")
            if not inside or ".." in member.name.split("/") or not (member.isfile() or
                                                                    member.isdir()):
                raise SystemExit("%s holds %s, which is no file or folder of %s/"
                                 % (TARBALL, member.name, UNPACKED))
        archive.extractall(WORK)
    tree = os.path.join(WORK, UNPACKED)
    env = dict(os.environ)
    for leaky in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"):
        env.pop(leaky, None)
    run_logged(["./configure"] + CONFIGURE, "configure.log", cwd=tree, env=env)
    run_logged(["make", "-j%d" % cores()], "make.log", cwd=tree, env=env)
    run_logged(["make", "install"], "install.log", cwd=tree, env=env)
    shutil.rmtree(WORK)


def interpreter():
    """The narrow interpreter's path, built first when this machine has none."""
    if is_made():
        return INTERPRETER
    started = time.time()
    say("building the narrow 2.7 (ucs2, shared) in %s" % os.path.relpath(PREFIX, ROOT))
    install_build_packages()
    tarball, dsc = fetch_source()
    say("   %s checked against %s" % (TARBALL, dsc))
    build(tarball)
    with open(MADE, "w") as out:
        json.dump(wanted(), out)
    if not is_made():
        raise SystemExit("the narrow 2.7 in %s fails its check: %s" % (PREFIX, CHECK))
    say("   built in %.0f s" % (time.time() - started))
    return INTERPRETER


if __name__ == "__main__":
    say(interpreter())
