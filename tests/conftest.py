"""Helpers shared by the suites: child processes, files, traceback entries, and what the two
host families (2.7 and 3.x) say differently."""

from __future__ import absolute_import, division, print_function

import ctypes
import errno
import fcntl
import hashlib
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import textwrap
import threading

import cv2
import numpy as np
import pytest

# A shell without job control starts background jobs, a CI run among them, with SIGINT
# ignored, and a child inherits an ignored signal through exec: the suite takes the interrupt
# back, so that the commands it interrupts get it as from a terminal (a caught signal is the
# default again after exec). Not a preexec_fn in the child: that runs Python between fork and
# exec, where a lock that another thread of the suite held at the fork (a watchdog's) hangs it.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

PY2 = sys.version_info[0] == 2

if PY2:
    import __builtin__ as builtins
    INTEGER_TYPES = (int, long)  # noqa: F821 (a 2.7 name)
else:
    import builtins
    INTEGER_TYPES = (int,)

# What the host itself names or says, where a 2.7 host and a 3.x host differ; the module's
# own texts are the same on both and stay written out in the tests.
if PY2:
    HOST = {
        # exception class printed for the listing of a missing directory (os.listdir)
        "listing a missing directory": "OSError",
        # exception class printed when shutil.move finds its source gone (2.7 falls back to
        # copying, and open() fails)
        "moving a missing file": "IOError",
        # exception class for a refusal to replace an existing file (2.7 has no subclass)
        "existing file": "OSError",
        # the exception line of a print to a pipe whose reader has gone
        "writing to a closed pipe": "IOError: [Errno 32] Broken pipe",
        "import of a module set to None": ("ImportError", "No module named {}"),
        "missing module attribute": "'module' object has no attribute '{}'",
        "integer division by zero": "integer division or modulo by zero",
        # what assigning a read-only member raises
        "read-only attribute": TypeError,
    }
else:
    HOST = {
        "listing a missing directory": "FileNotFoundError",
        "moving a missing file": "FileNotFoundError",
        "existing file": "FileExistsError",
        "writing to a closed pipe": "BrokenPipeError",
        "import of a module set to None": ("ModuleNotFoundError",
                                           "import of {} halted; None in sys.modules"),
        "missing module attribute": "module 'builtins' has no attribute '{}'",
        "integer division by zero": "division by zero",
        "read-only attribute": AttributeError,
    }


def refused_move(source, destination):
    """The exception line of a hand-over that would replace `destination`: the form the host
    gives a failed rename."""
    if PY2:
        return "OSError: [Errno 17] File exists: '{}' -> '{}'".format(source, destination)
    return "FileExistsError: [Errno 17] File exists: '{}' -> '{}'".format(source, destination)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "py3_only(reason): needs a facility that a 2.7 host lacks; skipped there")


def pytest_collection_modifyitems(config, items):
    if not PY2:
        return
    for item in items:
        marker = item.get_closest_marker("py3_only")
        if marker is not None:
            reason = marker.kwargs.get("reason") or (marker.args[0] if marker.args else
                                                     "a Python 3 host facility")
            item.add_marker(pytest.mark.skip(reason="Python 3 only: " + reason))


def find_program(name, path=None):
    """The executable `name` found on `path` (a PATH-like string), or None."""
    for directory in (path if path is not None else os.environ.get("PATH", "")).split(
            os.pathsep):
        candidate = os.path.join(directory, name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


# The `swivel` command of this environment, as a user's shell finds it.
COMMAND = find_program("swivel", os.path.dirname(sys.executable))


class Finished(object):
    """A child process that has ended: its status and what it printed."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr


def communicate(process, timeout):
    """Reads `process` to its end; a watchdog kills it if it runs past `timeout` seconds, and
    the test then fails instead of hanging."""
    expired = []

    def kill():
        expired.append(True)
        kill_quietly(process)

    watchdog = threading.Timer(timeout, kill)
    watchdog.daemon = True
    watchdog.start()
    try:
        stdout, stderr = process.communicate()
    finally:
        watchdog.cancel()
    if expired:
        raise AssertionError("child process killed after {} seconds".format(timeout))
    return stdout, stderr


class RunningCommand(object):
    """The command running, with its progress lines read as they come; an interrupt reaches
    it as a terminal's would, whatever the shell that started the suite ignores. Its standard
    output is unbuffered whatever the suite's environment says: a host buffers a pipe by 8 KiB
    up to 3.13 and by 128 KiB from 3.14, which would hold a short run's lines to its end."""

    def __init__(self, arguments, env=None):
        env = dict(os.environ if env is None else env, PYTHONUNBUFFERED="1")
        self.process = subprocess.Popen([COMMAND] + [str(a) for a in arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        close_fds=True, env=env)
        self.pending = b""
        self.lines = []

    def read_lines(self, count):
        while len(self.lines) < count:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            self.take(chunk)

    def take(self, chunk):
        self.pending += chunk
        complete = self.pending.split(b"\n")
        self.pending = complete.pop()
        self.lines += [to_text(line) for line in complete]

    def finish(self):
        """Reads the command to its end; returns its status."""
        try:
            rest, stderr = communicate(self.process, 120)
        finally:
            kill_quietly(self.process)
        self.lines += to_text(self.pending + rest).splitlines()
        self.pending = b""
        self.stderr = to_text(stderr)
        return self.process.returncode


def kill_quietly(process):
    """Kills `process` unless it has already ended (2.7 raises for a process it reaped)."""
    if process.poll() is None:
        try:
            process.kill()
        except OSError as error:
            if error.errno != errno.ESRCH:
                raise


def run_process(argv, cwd=None, env=None, timeout=120, text=True, check=False, shell=False,
                executable=None):
    """Runs `argv` to its end; returns a `Finished` whose outputs are `str` when `text`."""
    if not shell:
        argv = [str(argument) for argument in argv]
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                               env=env, shell=shell, executable=executable, close_fds=True,
                               universal_newlines=text)
    stdout, stderr = communicate(process, timeout)
    if check and process.returncode != 0:
        raise AssertionError("{!r} failed ({}):\n{}".format(argv, process.returncode, stderr))
    return Finished(process.returncode, stdout, stderr)


def free_port():
    """A loopback port that nothing listens on at the moment of asking."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def run(*arguments, **options):
    """The command with `arguments` to its end, a `Finished`; `cwd`, `env` and `timeout` (300
    seconds, past which the watchdog ends it and the test fails) as run_process takes them."""
    return run_process([COMMAND] + list(arguments), cwd=options.get("cwd"),
                       env=options.get("env"), timeout=options.get("timeout", 300))


def failure(stderr):
    """The module's traceback entries and the last line of a failed run's standard error."""
    lines = stderr.strip().splitlines()
    return [line.strip() for line in lines if line.strip().startswith('File "swivel"')], lines[-1]


def to_text(data):
    """Bytes read from a child as the `str` of this host."""
    return data if PY2 else data.decode()


def set_blocking(descriptor, blocking):
    flags = fcntl.fcntl(descriptor, fcntl.F_GETFL)
    if blocking:
        flags &= ~os.O_NONBLOCK
    else:
        flags |= os.O_NONBLOCK
    fcntl.fcntl(descriptor, fcntl.F_SETFL, flags)


def would_block(error):
    return error.errno in (errno.EAGAIN, errno.EWOULDBLOCK)


def makedirs(directory):
    """Creates `directory` with its parents; an existing one is fine."""
    try:
        os.makedirs(directory)
    except OSError as error:
        if error.errno != errno.EEXIST or not os.path.isdir(directory):
            raise


def digest(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def folder_digests(directory):
    """The digest of every entry of `directory`, by name."""
    return dict((name, digest(os.path.join(directory, name))) for name in os.listdir(directory))


def entry_state(path):
    """What an entry is, without opening any that is not a regular file: a link's target, a
    file's digest, a directory's own snapshot, or the type bits of any other kind."""
    mode = os.lstat(path).st_mode
    if stat.S_ISLNK(mode):
        return ("link", os.readlink(path))
    if stat.S_ISREG(mode):
        return ("file", digest(path))
    if stat.S_ISDIR(mode):
        return ("directory", snapshot(path))
    return ("kind", stat.S_IFMT(mode))


def snapshot(directory):
    """The state of every entry of `directory`, by name."""
    return dict((name, entry_state(os.path.join(directory, name)))
                for name in os.listdir(directory))


def assert_inputs_kept(directory, before, in_place=False, gone=()):
    """Every entry that `before` names (a snapshot, or folder_digests for plain files) is still
    as it was, under its name or, in place, under its 0-degree name; those in `gone` may not."""
    def kept(path, was):
        if not os.path.lexists(path):
            return False
        return (entry_state(path) if isinstance(was, tuple) else digest(path)) == was

    for name, was in before.items():
        if name in gone:
            continue
        moved = os.path.join(directory, os.path.splitext(name)[0] + "_0.jpg")
        assert kept(os.path.join(directory, name), was) or (in_place and kept(moved, was)), name


def make_socket(directory, name):
    """A Unix socket `name` in `directory`, no longer listened on."""
    # Bound from inside the directory: a socket's address holds about 100 bytes, which a
    # test's temporary path can pass.
    here = os.getcwd()
    os.chdir(directory)
    try:
        bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bound.bind(name)
        bound.close()
    finally:
        os.chdir(here)


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def write_text(path, text):
    with open(path, "w") as stream:
        stream.write(text)


def read_text(path):
    with open(path) as stream:
        return stream.read()


@pytest.fixture
def tmp_dir(tmpdir):
    """This test's own empty directory, as a plain string path."""
    return str(tmpdir)


def random_image(seed, shape, dtype=np.uint8, high=256):
    """Repeatable random pixels of `shape` in [0, high)."""
    return np.random.RandomState(seed).randint(0, high, shape).astype(dtype)


def write_images(directory, names, size=(30, 40)):
    """Random colour images of `size` (height, width) under `names`; returns `directory`."""
    makedirs(directory)
    rng = np.random.RandomState(len(names))
    for name in names:
        assert cv2.imwrite(os.path.join(directory, name),
                           rng.randint(0, 256, tuple(size) + (3,)).astype(np.uint8))
    return directory


def call_through_c(args, kwargs):
    """Calls rotate_image the way C code does, with a mapping whose keys may be bytes."""
    import swivel
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return call(swivel.rotate_image, tuple(args), kwargs)


class Shaped(object):
    """An image stand-in with the given `shape`."""

    def __init__(self, shape):
        self.shape = shape

    def __repr__(self):
        return "Shaped({!r})".format(self.shape)


class RaisingShape(object):
    @property
    def shape(self):
        raise KeyError("shape read")


class RaisingIteration(object):
    """A shape whose slice iterates into an error."""

    def __getitem__(self, key):
        return self

    def __iter__(self):
        yield 4
        raise OSError("iteration broke")


class RaisingTruth(object):
    def __bool__(self):
        raise ZeroDivisionError("no truth")

    __nonzero__ = __bool__


def run_python(code, env=None, args=(), cwd=None, check=True):
    """Runs `code` in a fresh interpreter of this environment; returns the finished process."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    process = run_process([sys.executable, "-c", textwrap.dedent(code)] + list(args),
                          env=full_env, cwd=cwd, timeout=120)
    if check and process.returncode != 0:
        raise AssertionError("child failed ({}):\n{}".format(process.returncode,
                                                             process.stderr))
    return process


def run_python_json(code, **kwargs):
    """Runs `code`, which must print one JSON document as its last line, and returns it."""
    process = run_python(code, **kwargs)
    return json.loads(process.stdout.strip().splitlines()[-1])


def entries(traceback):
    """The (function name, file name, line) of every entry of a traceback, outermost first."""
    found = []
    while traceback is not None:
        code = traceback.tb_frame.f_code
        found.append((code.co_name, code.co_filename, traceback.tb_lineno))
        traceback = traceback.tb_next
    return found


def module_entries(caught, function_name):
    """The entries that the module recorded under `function_name` in the traceback of
    `caught`, a `pytest.raises` result (2.7 exceptions carry no traceback of their own)."""
    return [entry for entry in entries(caught.tb) if entry[0] == function_name]


# Code for a child interpreter: defines `report_import_failure()`, which imports swivel and
# prints what the failure left: exception, the module's entries and the names bound. It also
# binds `builtins` to the host's module of built-in names, whatever the family calls it.
IMPORT_PROBE = """
from __future__ import print_function
import json, sys, traceback as _tb
if sys.version_info[0] < 3:
    import __builtin__ as builtins
else:
    import builtins

def report_import_failure():
    try:
        import swivel
    except BaseException as error:
        tb = sys.exc_info()[2]
        lines, bound = [], None
        while tb is not None:
            if tb.tb_frame.f_code.co_name == "init swivel":
                lines.append(tb.tb_lineno)
                bound = sorted(k for k in tb.tb_frame.f_globals
                               if not k.startswith("__") or k == "__test__")
            tb = tb.tb_next
        print(json.dumps({"type": type(error).__name__, "message": str(error),
                          "lines": lines, "bound": bound,
                          "in_modules": "swivel" in sys.modules}))
    else:
        print(json.dumps({"type": None}))
"""

# Source of a module that binds `builtins` as IMPORT_PROBE does, for files a child imports.
BUILTINS_IMPORT = ("import sys\n"
                   "if sys.version_info[0] < 3:\n"
                   "    import __builtin__ as builtins\n"
                   "else:\n"
                   "    import builtins\n")


@pytest.fixture
def swivel():
    import swivel as module
    return module
