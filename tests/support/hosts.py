"""What the two host families (2.7 and 3.x) say differently, where a test must name it; the
module's own texts are the same on both and stay written out in the tests."""

from __future__ import absolute_import, division, print_function

import sys

PY2 = sys.version_info[0] == 2

if PY2:
    import __builtin__ as builtins
    INTEGER_TYPES = (int, long)  # noqa: F821 (a 2.7 name)
else:
    import builtins
    INTEGER_TYPES = (int,)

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


def json_line(line):
    """Where a JSON document's fault lies, as a message of the labels names it: 2.7's decoder
    says no place for most faults ("No JSON object could be decoded")."""
    return "" if PY2 else ":%d" % line
