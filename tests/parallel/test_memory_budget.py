"""The need that a `--jobs` worker takes from the memory budget before it decodes an image:
read from the image's header, whatever its size on disk."""

from __future__ import absolute_import, division, print_function

import os
import struct

import cv2
import numpy as np
import pytest

from _swivel_command.memory import BYTES_PER_PIXEL, UNREAD_BYTES_PER_BYTE, need_of
from support.files import write_text

join = os.path.join


def with_comments(data, count):
    """The JPEG `data` with `count` comment segments of 60000 bytes after its start: its frame
    then lies far beyond the first read of its header."""
    comment = b"\xff\xfe" + struct.pack(">H", 60002) + b"c" * 60000
    return data[:2] + comment * count + data[2:]


@pytest.mark.parametrize("name, options, comments", [
    ("plain.png", [], 0),
    ("baseline.jpg", [], 0),
    ("progressive.jpg", [cv2.IMWRITE_JPEG_PROGRESSIVE, 1], 0),
    ("commented.jpg", [], 3),
])
def test_the_need_of_a_png_or_jpeg_comes_from_its_header(tmp_dir, name, options, comments):
    path = join(tmp_dir, name)
    # A flat image: a few hundred bytes on disk for 120000 pixels.
    assert cv2.imwrite(path, np.zeros((300, 400, 3), np.uint8), options)
    if comments:
        with open(path, "rb") as source:
            data = with_comments(source.read(), comments)
        with open(path, "wb") as target:
            target.write(data)
        assert cv2.imread(path).shape == (300, 400, 3)
    assert need_of(path) == 300 * 400 * BYTES_PER_PIXEL


@pytest.mark.parametrize("image, weight", [
    (np.zeros((30, 40, 3), np.uint8), 1),
    (np.zeros((30, 40), np.uint8), 1),  # never less than a colour read
    (np.zeros((30, 40, 4), np.uint8), 4 / 3.0),
    (np.zeros((30, 40, 3), np.uint16), 2 + 12 / BYTES_PER_PIXEL),
    (np.zeros((30, 40, 4), np.uint16), 8 / 3.0 + 16 / BYTES_PER_PIXEL),
], ids=["colour", "gray", "alpha", "16-bit colour", "16-bit alpha"])
def test_a_png_read_as_it_is_needs_by_its_depth_and_channels(tmp_dir, image, weight):
    path = join(tmp_dir, "deep.png")
    assert cv2.imwrite(path, image)
    # Read as colour (the default format), every PNG decodes into 3 bytes a pixel.
    assert need_of(path) == 30 * 40 * BYTES_PER_PIXEL
    assert need_of(path, unchanged=True) == int(30 * 40 * BYTES_PER_PIXEL * weight)


@pytest.mark.parametrize("name", ["picture.bmp", "cut.jpg"])
def test_a_file_whose_header_gives_no_size_counts_by_its_size_on_disk(tmp_dir, name):
    path = join(tmp_dir, name)
    assert cv2.imwrite(path, np.zeros((30, 40, 3), np.uint8))
    if name == "cut.jpg":  # ends inside a segment, before its frame
        with open(path, "rb") as source:
            data = with_comments(source.read(), 1)[:30000]
        with open(path, "wb") as target:
            target.write(data)
    assert need_of(path) == int(os.path.getsize(path) * UNREAD_BYTES_PER_BYTE)


@pytest.mark.parametrize("make", ["directory", "missing", "truncated png"])
def test_what_is_no_readable_image_needs_little(tmp_dir, make):
    path = join(tmp_dir, "entry.png")
    if make == "directory":
        os.mkdir(path)
    elif make == "truncated png":
        write_text(path, "\x89PNG")
    need = need_of(path)
    assert 0 <= need <= 64 * BYTES_PER_PIXEL
