"""A process that met the module's failures still ends cleanly: after failing calls, failed
imports and failed batch runs, the interpreter and the command exit with the status they
chose, never by a signal at shutdown."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from support.files import write_images
from support.processes import COMMAND, run_process, run_python

# Each failure records a traceback entry for its own place, so every kind of code object that
# the recorder keeps is alive when the interpreter shuts down.
FAILING_CALLS = """
import gc
import numpy as np
import swivel

class Shape(object):
    def __getitem__(self, key):
        raise KeyError(key)

class Holder(object):
    shape = Shape()

img = np.zeros((8, 8, 3), np.uint8)
calls = [
    lambda: swivel.rotate_image(object(), 3),
    lambda: swivel.rotate_image(img),
    lambda: swivel.rotate_image(img, 1, 2, 3, 4),
    lambda: swivel.rotate_image(img, 1, bogus=2),
    lambda: swivel.rotate_image(Holder(), 3),
    lambda: swivel.rotate_image(img, "x"),
]
for attempt in range(3):
    for call in calls:
        try:
            call()
        except Exception:
            pass
swivel.rotate_image(img, 30)
gc.collect()
"""

FAILING_IMPORT = """
import sys
sys.modules["boxfit"] = None
try:
    import swivel
except ImportError:
    pass
del sys.modules["boxfit"]
sys.modules.pop("swivel", None)
import swivel
"""


def assert_clean(status, stderr):
    # A negative status is a signal on the child: a crash at exit would show as -SIGSEGV.
    assert status >= 0, "ended by signal {}:\n{}".format(-status, stderr)


@pytest.mark.parametrize("code", [FAILING_CALLS, FAILING_IMPORT],
                         ids=["failing calls", "failed import"])
def test_interpreter_exits_cleanly_after_module_failures(code):
    finished = run_python(code, check=False)
    assert_clean(finished.returncode, finished.stderr)
    assert finished.returncode == 0, finished.stderr


@pytest.mark.parametrize("arguments, expected", [
    (lambda base: [os.path.join(base, "in"), os.path.join(base, "out"), "0"], "ValueError"),
    (lambda base: [os.path.join(base, "missing"), os.path.join(base, "out"), "30"], "Error"),
    (lambda base: [os.path.join(base, "in"), os.path.join(base, "out"), "x"], "ValueError"),
    (lambda base: [os.path.join(base, "broken"), os.path.join(base, "out"), "90"],
     "ValueError: need more than 0 values to unpack"),
], ids=["step 0", "missing input", "step not a number", "undecodable entry"])
def test_command_exits_with_status_1_after_a_failure(tmp_dir, arguments, expected):
    write_images(os.path.join(tmp_dir, "in"), ["cat.png"])
    write_images(os.path.join(tmp_dir, "broken"), ["cat.png"])
    with open(os.path.join(tmp_dir, "broken", "notes.png"), "w") as stream:
        stream.write("not an image")
    finished = run_process([COMMAND] + arguments(tmp_dir))
    assert_clean(finished.returncode, finished.stderr)
    assert finished.returncode == 1
    assert expected in finished.stderr.splitlines()[-1]
    assert 'File "swivel", line' in finished.stderr

