"""Helpers shared by the suites: child interpreters and traceback entries."""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import textwrap

import cv2
import numpy as np
import pytest

# The `swivel` command of this environment, as a user's shell finds it.
COMMAND = shutil.which("swivel", path=os.path.dirname(sys.executable))


def write_images(directory, names, size=(30, 40)):
    """Random colour images of `size` (height, width) under `names`; returns `directory`."""
    directory.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(len(names))
    for name in names:
        assert cv2.imwrite(str(directory / name),
                           rng.integers(0, 256, tuple(size) + (3,), dtype=np.uint8))
    return directory


def call_through_c(args, kwargs):
    """Calls rotate_image the way C code does, with a mapping whose keys may be bytes."""
    import swivel
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return call(swivel.rotate_image, tuple(args), kwargs)


class Shaped:
    """An image stand-in with the given `shape`."""

    def __init__(self, shape):
        self.shape = shape

    def __repr__(self):
        return f"Shaped({self.shape!r})"


class RaisingShape:
    @property
    def shape(self):
        raise KeyError("shape read")


class RaisingIteration:
    """A shape whose slice iterates into an error."""

    def __getitem__(self, key):
        return self

    def __iter__(self):
        yield 4
        raise OSError("iteration broke")


class RaisingTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def run_python(code, *, env=None, args=(), cwd=None, check=True):
    """Runs `code` in a fresh interpreter of this environment; returns the finished process."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    process = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args],
        capture_output=True, text=True, env=full_env, cwd=cwd, timeout=120,
    )
    if check and process.returncode != 0:
        raise AssertionError(f"child failed ({process.returncode}):\n{process.stderr}")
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


def module_entries(exception, function_name):
    """The entries of `exception` that the module recorded under `function_name`."""
    return [entry for entry in entries(exception.__traceback__) if entry[0] == function_name]


# Code for a child interpreter: defines `report_import_failure()`, which imports swivel and
# prints what the failure left: exception, the module's entries and the names bound.
IMPORT_PROBE = """
import json, sys, traceback as _tb

def report_import_failure():
    try:
        import swivel
    except BaseException as error:
        tb = error.__traceback__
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


@pytest.fixture
def swivel():
    import swivel as module
    return module
