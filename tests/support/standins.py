"""Stand-ins that the suites and the fuzzer pass to rotate_image: shapes that raise, truth that
raises, and a call made as C code makes it, with a mapping whose keys may be bytes."""

from __future__ import absolute_import, division, print_function

import ctypes

def call_through_c(function, positional, keywords):
    """Calls `function` as C code does: the mapping is handed over as it is, with any keys
    (bytes among them, which Python's own call syntax refuses)."""
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return call(function, tuple(positional), keywords)


class Shaped(object):
    """An image stand-in with the given `shape`."""

    def __init__(self, shape):
        self.shape = shape

    def __repr__(self):
        return "Shaped({!r})".format(self.shape)


class RaisingShape(object):
    """An image whose `shape` raises `error` ("shape read")."""

    def __init__(self, error=KeyError):
        self.error = error

    @property
    def shape(self):
        raise self.error("shape read")


class RaisingIteration(object):
    """A shape whose slice iterates into an error."""

    def __getitem__(self, key):
        return self

    def __iter__(self):
        yield 4
        raise OSError("iteration broke")


class RaisingTruth(object):
    """A flag whose truth raises `error` ("no truth")."""

    def __init__(self, error=ZeroDivisionError):
        self.error = error

    def __bool__(self):
        raise self.error("no truth")

    __nonzero__ = __bool__


# A boxfit module for PYTHONPATH: the real one, found past its own folder, except that an
# image 37 pixels wide meets `{action}` (a statement) wherever the sweep runs it, in the
# command, its workers or a cluster's.
_BOXFIT_SOURCE = """
import os, signal, sys
_self = sys.modules[__name__]
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [path for path in sys.path if os.path.abspath(path or os.curdir) != _here]
del sys.modules[__name__]
import boxfit as _real
sys.modules[__name__] = _self
sys.path.insert(0, _here)


def resize(img, width, height, mode):
    if width == 37:
        {action}
    return _real.resize(img, width, height, mode)
"""


def boxfit_stand_in(action):
    """The source of a boxfit that runs the statement `action` for an image 37 pixels wide."""
    return _BOXFIT_SOURCE.format(action=action)
