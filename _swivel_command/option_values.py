"""The values of the command's options: how each option's text is read into the value that
`settings.Settings` holds, and the usage error that a wrong one is. The command line
(`command_line`) names, for each option, which of these reads it."""

from __future__ import absolute_import

import re

FITS = ("expand", "same", "inside")
BORDERS = ("constant", "replicate", "reflect")
INTERPOLATIONS = ("lanczos", "cubic", "linear", "nearest")
FORMATS = ("jpg", "png", "webp", "tiff", "same")
LABEL_FORMATS = ("coco", "yolo", "voc")
STORAGES = ("auto", "shared", "send")
PROGRESS = ("lines", "bar", "none")
SHARD_KINDS = ("tar", "parquet")
LARGEST_JOBS = 2 ** 31 - 1
LARGEST_FILL_CHANNELS = 4
# A number as the options take it: digits, a sign in front, a decimal point.
_NUMBER = re.compile(r"^[+-]?[0-9]+(\.[0-9]+)?$")
# The bounds of --range: the grid of hundredths that random angles are drawn on.
_HUNDREDTHS = re.compile(r"^[+-]?[0-9]+(\.[0-9]{1,2})?$")


class UsageError(Exception):
    """A wrong command line, in the words that follow `swivel: error: `."""


def one_of(allowed, said=None):
    """A reader of a value that must be one of `allowed`, which the error lists in the order
    of `said` (by default the same)."""
    said = said or allowed

    def read(option, text):
        if text not in allowed:
            raise UsageError("%s needs %s or %s, not '%s'"
                             % (option, ", ".join(said[:-1]), said[-1], text))
        return text
    return read


def jobs(option, text):
    """-1 for `auto` (a worker per core), else the count of worker processes."""
    if text == "auto":
        return -1
    # No sign, no blank: int() would accept them.
    if not text.isdigit() or not 1 <= int(text) <= LARGEST_JOBS:
        raise UsageError("%s needs a whole number above 0 or 'auto', not '%s'" % (option, text))
    return int(text)


def address(option, text):
    if not text:
        raise UsageError("%s needs an address" % option)
    return text


def folder(option, text):
    if text == "":
        raise UsageError("%s needs a folder" % option)
    return text


def path(option, text):
    if text == "":
        raise UsageError("%s needs a path" % option)
    return text


def above_zero(option, text):
    return _whole_number(option, text, False)


def signed(option, text):
    return _whole_number(option, text, True)


def quality(option, text):
    value = _whole_number(option, text, False)
    if value > 100:
        raise UsageError("%s needs a whole number from 1 to 100, not '%s'" % (option, text))
    return value


def _whole_number(option, text, signed):
    # No blank and no '+': int() would accept them. Without `signed`, above 0.
    digits = text[1:] if signed and text.startswith("-") else text
    if not digits.isdigit() or (not signed and int(digits) < 1):
        raise UsageError("%s needs a whole number%s, not '%s'"
                         % (option, "" if signed else " above 0", text))
    return int(text)


def fill(option, text):
    """One number for every channel, or a tuple of one number per channel."""
    items = text.split(",")
    if not all(_NUMBER.match(item) for item in items):
        raise UsageError("%s needs a number or numbers separated by commas, one per "
                         "channel, not '%s'" % (option, text))
    if len(items) > LARGEST_FILL_CHANNELS:
        raise UsageError("%s takes at most %d numbers, one per channel, not %d"
                         % (option, LARGEST_FILL_CHANNELS, len(items)))
    values = tuple(float(item) for item in items)
    return values[0] if len(values) == 1 else values


def angle_list(option, text):
    """The angles as written (texts), each naming its copy."""
    import decimal  # here: a few milliseconds that only --angles pays
    items = text.split(",")
    seen = {}  # each angle by its value: 90 and +90, 1 and 01, 0 and -0 make one copy
    for item in items:
        if not _NUMBER.match(item):
            raise UsageError("%s needs angles in degrees separated by commas, such as "
                             "-15,-7.5,7.5,15, not '%s'" % (option, text))
        value = decimal.Decimal(item)
        if value in seen:
            shown = item if seen[value] == item else "%s (as %s)" % (item, seen[value])
            raise UsageError("%s names %s twice" % (option, shown))
        seen[value] = item
    return tuple(items)


def angle_range(option, text):
    """(low, high) in hundredths of a degree, high excluded."""
    parts = text.split(":")
    if len(parts) != 2 or not all(_HUNDREDTHS.match(part) for part in parts):
        raise UsageError("%s needs MIN:MAX in degrees with at most two decimals, such "
                         "as -15:15, not '%s'" % (option, text))
    low, high = _hundredths(parts[0]), _hundredths(parts[1])
    if not low < high:
        raise UsageError("%s needs MIN below MAX, not '%s'" % (option, text))
    return low, high


def _hundredths(text):
    whole, _, fraction = text.lstrip("+-").partition(".")
    value = int(whole) * 100 + int((fraction + "00")[:2])
    return -value if text.startswith("-") else value
