"""How a run ended, seen from outside: the processes it left, and whether the copies under final
names are whole JPEGs."""

from __future__ import absolute_import, division, print_function

import os

import cv2
import numpy as np

# How a partial name begins: a copy written there is renamed to its final name when whole.
PARTIAL_PREFIX = ".swivel-partial-"

# The end-of-image marker that closes every whole JPEG.
JPEG_END = b"\xff\xd9"


def children(pid):
    """The process ids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except (IOError, OSError):
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def alive(pid):
    """Whether `pid` runs (a zombie has ended: it holds no descriptor)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (IOError, OSError):
        return False


def cut_off_copies(directory, inputs=()):
    """The JPEGs under final names in `directory` that are not whole: no end marker, or bytes
    that the decoder cannot take. Partial names are not final names; `inputs` are names that
    hold inputs (handed over in place), checked by their own bytes instead."""
    cut = []
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".jpg") or name.startswith(PARTIAL_PREFIX) or name in inputs:
            continue
        with open(os.path.join(directory, name), "rb") as source:
            data = source.read()
        decoded = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR) if data else None
        if not data.endswith(JPEG_END) or decoded is None:
            cut.append(name)
    return cut
