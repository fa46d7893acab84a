"""The memory that the `--jobs` workers' images take at once: each entry's need estimated from
its image's header before it is decoded, and a budget that the workers share, so that workers
taking large images in parallel cannot together exceed the machine's memory.

An entry whose need does not fit waits until it does; one that needs more than the whole
budget waits until no other entry holds any, and then runs alone, as in the one-process run.
Nothing is refused: the files, lines and failures stay those of the one-process run.
"""

from __future__ import absolute_import

import mmap
import os
import stat
import struct
import time

# What an entry takes per pixel of its input, at the peak of its sweep: the decoded image
# (3 bytes), the rotated canvas (up to twice the area at 45 degrees), the copy brought back to
# the input's size and the encoder's buffers. A 20000x20000 PNG at a step of 45 peaked at
# 5.9 GB, 14.75 bytes a pixel.
BYTES_PER_PIXEL = 16

# Of the memory available when the run starts, the part the workers' entries may hold at
# once; the rest is left to the command, the libraries and the machine's other work.
BUDGET_SHARE = 0.5

# An image whose header cannot be read is estimated from its size on disk, as if it were
# stored uncompressed (3 bytes a pixel).
UNREAD_BYTES_PER_BYTE = BYTES_PER_PIXEL / 3.0

_COUNT = struct.Struct("q")

# JPEG markers that start a frame (SOF0 to SOF15, but DHT, JPG and DAC), which give the size.
_FRAME_MARKERS = frozenset(range(0xC0, 0xD0)) - frozenset((0xC4, 0xC8, 0xCC))


def available_bytes():
    """The memory the machine has available now (MemAvailable), or None where unknown."""
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (IOError, OSError, ValueError, IndexError):
        pass
    return None


# The bytes of a header read at once: a JPEG's frame marker lies after its APP segments
# (EXIF, ICC profiles), nearly always within these.
_HEAD_BYTES = 4096


# A PNG's colour type -> the channels OpenCV decodes it into when it reads it unchanged (a
# palette becomes colour, with alpha where the file has a transparency chunk: counted so).
_PNG_CHANNELS = {0: 1, 2: 3, 3: 4, 4: 2, 6: 4}


def _png_pixels(head):
    if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR" and len(head) >= 24:
        width, height = struct.unpack(">II", head[16:24])
        return width * height
    return None


def _png_unchanged_weight(head):
    """How many times the need of a colour image of its size the PNG `head` takes when read
    as it is: its decoded pixel against the colour read's 3 bytes, and for 16-bit samples the
    float copy that the warp reads them from (4 bytes a sample); 1 where the header says less
    or nothing."""
    if len(head) < 26:
        return 1.0
    depth, colour = ord(head[24:25]), ord(head[25:26])
    channels = _PNG_CHANNELS.get(colour, 3)
    sample = 2 if depth == 16 else 1
    weight = channels * sample / 3.0
    if sample == 2:
        weight += 4.0 * channels / BYTES_PER_PIXEL
    return max(weight, 1.0)


def _jpeg_pixels(head, more):
    """The pixels of the JPEG whose first bytes are `head`, `more(count)` giving up to
    `count` further bytes of the file; None where it is no JPEG or ends first."""
    if head[:2] != b"\xff\xd8":
        return None
    at = 2
    while True:
        while at + 9 > len(head):  # room for a marker, its length and a frame's sizes
            further = more(max(_HEAD_BYTES, at + 9 - len(head)))
            if not further:
                break
            head += further
        marker = head[at:at + 2]
        if len(marker) < 2 or marker[0:1] != b"\xff":
            return None
        kind = ord(marker[1:2])
        if kind == 0xFF:  # fill byte
            at += 1
            continue
        if 0xD0 <= kind <= 0xD9 or kind == 0x01:  # markers without a length
            at += 2
            continue
        if at + 4 > len(head):
            return None
        size = struct.unpack(">H", head[at + 2:at + 4])[0]
        if kind in _FRAME_MARKERS:
            if at + 9 > len(head):
                return None
            height, width = struct.unpack(">HH", head[at + 5:at + 9])
            return width * height
        at += 2 + size


def need_of(path, unchanged=False):
    """The bytes that the entry at `path` takes at its peak: from the pixels its PNG or JPEG
    header gives (a PNG read `unchanged` by its depth and channels too), else from its size on
    disk; 0 for what is no regular file (a directory, a store's URL, which is read whole by the
    store's client anyway)."""
    try:
        # Never opened unless it is a regular file: opening a FIFO waits for a writer (one
        # that --skip-unreadable lets reach a worker). The descriptor's own calls, without a
        # file object's: this runs before every entry of a --jobs run.
        status = os.stat(path)
        if not stat.S_ISREG(status.st_mode):
            return 0
        source = os.open(path, os.O_RDONLY)
        try:
            head = os.read(source, _HEAD_BYTES)
            pixels = _png_pixels(head) or _jpeg_pixels(head, lambda count: os.read(source, count))
        finally:
            os.close(source)
        if pixels is None:
            return int(status.st_size * UNREAD_BYTES_PER_BYTE)
        if unchanged and head[:1] == b"\x89":
            return int(pixels * BYTES_PER_PIXEL * _png_unchanged_weight(head))
        return pixels * BYTES_PER_PIXEL
    except (IOError, OSError, struct.error):
        return 0


class Budget(object):
    """The bytes that the workers' entries hold at once, in memory shared by every process
    forked after it was made, under a lock of the same kind."""

    def __init__(self, context, total):
        self.total = total
        self.lock = context.Lock()
        self.held = mmap.mmap(-1, _COUNT.size)

    def take(self, need):
        """Blocks until `need` fits beside what the others hold, or nothing else is held."""
        if need <= 0:
            return
        while True:
            with self.lock:
                held = _COUNT.unpack_from(self.held, 0)[0]
                if held == 0 or held + need <= self.total:
                    _COUNT.pack_into(self.held, 0, held + need)
                    return
            time.sleep(0.02)

    def give_back(self, need):
        if need <= 0:
            return
        with self.lock:
            _COUNT.pack_into(self.held, 0, _COUNT.unpack_from(self.held, 0)[0] - need)


def budget_for(context):
    """The workers' budget for this run, or None where the machine's memory is unknown."""
    available = available_bytes()
    if available is None:
        return None
    return Budget(context, int(available * BUDGET_SHARE))
