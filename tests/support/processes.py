"""Child processes for the suites: the command as a user's shell finds it, interpreters of this
environment, a watchdog against hangs, and what a failed run printed."""

from __future__ import absolute_import, division, print_function

import errno
import fcntl
import json
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading

from support.hosts import PY2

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

    def held(self):
        """Stops the command (its workers go on); whether it was still running to be stopped,
        rather than ended already."""
        self.process.send_signal(signal.SIGSTOP)
        _, status = os.waitpid(self.process.pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            return True
        # Reaped here: the status Popen would have read.
        self.process.returncode = (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                   else os.WEXITSTATUS(status))
        return False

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


def run_with_errors_on_a_terminal(argv, env=None):
    """The command with its standard error on a terminal (a pseudo-terminal of the test's
    own, read as it writes, so that it never fills): (status, standard output, what the
    terminal was sent, its line ends as written)."""
    import pty
    master, slave = pty.openpty()
    shown = []
    # 3.13 and later colour a traceback written to a terminal; the tests read its words.
    env = dict(os.environ if env is None else env, PYTHON_COLORS="0", NO_COLOR="1")

    def read_terminal():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the terminal's last writer has gone
                return
            if not chunk:
                return
            shown.append(chunk)

    reader = threading.Thread(target=read_terminal)
    reader.daemon = True
    reader.start()
    try:
        process = subprocess.Popen([COMMAND] + [str(a) for a in argv], stdout=subprocess.PIPE,
                                   stderr=slave, close_fds=True, universal_newlines=True,
                                   env=env)
        os.close(slave)
        slave = None
        out, _ = communicate(process, 60)
        reader.join(10)
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    return (process.returncode, out,
            b"".join(shown).decode("utf-8", "replace").replace("\r\n", "\n"))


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
