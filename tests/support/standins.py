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
