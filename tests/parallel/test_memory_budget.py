"""The need that a `--jobs` worker takes from the memory budget before it decodes an image:
read from the image's header, whatever its size on disk."""

from __future__ import absolute_import, division, print_function

import os

import cv2
import numpy as np
import pytest

from _swivel_command.memory import BYTES_PER_PIXEL, UNREAD_BYTES_PER_BYTE, need_of
from support.files import write_text

join = os.path.join


@pytest.mark.parametrize("name, options", [
    ("plain.png", []),
    ("baseline.jpg", []),
    ("progressive.jpg", [cv2.IMWRITE_JPEG_PROGRESSIVE, 1]),
])
def test_the_need_of_a_png_or_jpeg_comes_from_its_header(tmp_dir, name, options):
    path = join(tmp_dir, name)
    # A flat image: a few hundred bytes on disk for 120000 pixels.
    assert cv2.imwrite(path, np.zeros((300, 400, 3), np.uint8), options)
    assert need_of(path) == 300 * 400 * BYTES_PER_PIXEL


def test_another_format_counts_by_its_size_on_disk(tmp_dir):
    path = join(tmp_dir, "picture.bmp")
    assert cv2.imwrite(path, np.zeros((30, 40, 3), np.uint8))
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
