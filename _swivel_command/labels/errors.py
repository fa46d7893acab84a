"""The one error of a label file, installed as `_swivel_command.labels.errors`."""

from __future__ import absolute_import


class LabelError(ValueError):
    """A label file that cannot be read as its format: the message names the file and, where
    one is known, the line (`labels/cat.txt:2: a YOLO line has 5 numbers or more, not 3`)."""

    def __init__(self, name, line, text):
        where = name if line is None else "%s:%d" % (name, line)
        ValueError.__init__(self, "%s: %s" % (where, text))


def number(text, name, line, what):
    """float(text), or the LabelError that names `what`."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        value = None
    if value is None or value != value or value in (float("inf"), float("-inf")):
        raise LabelError(name, line, "%s must be a number, not %r" % (what, text))
    return value
