"""The sibling modules boxfit and trimmer."""

from __future__ import absolute_import, division, print_function

import numpy as np
import pytest

import boxfit
import trimmer
from support.files import random_image


@pytest.mark.parametrize(
    "shape, width, height, scale, offset, content",
    [
        ((100, 200, 3), 100, 100, 0.5, (0, 25), (50, 100)),
        ((200, 100, 3), 100, 100, 0.5, (25, 0), (100, 50)),
        ((50, 50, 3), 100, 80, 1.6, (10, 0), (80, 80)),
        ((48, 64), 64, 48, 1.0, (0, 0), (48, 64)),
        ((736, 795, 3), 640, 480, 480 / 736, (61, 0), (480, 518)),
        # Leftovers of every parity in each direction at scale 1: an odd one leaves its extra
        # pixel on the right or bottom, so the offset is the leftover halved and rounded down.
        ((10, 21), 22, 10, 1.0, (0, 0), (10, 21)),
        ((10, 20), 22, 10, 1.0, (1, 0), (10, 20)),
        ((10, 20), 25, 10, 1.0, (2, 0), (10, 20)),
        ((21, 10), 10, 22, 1.0, (0, 0), (21, 10)),
        ((20, 10), 10, 22, 1.0, (0, 1), (20, 10)),
        ((20, 10, 3), 10, 25, 1.0, (0, 2), (20, 10)),
    ],
)
def test_letterbox_keeps_the_aspect_ratio_and_centres(shape, width, height, scale, offset,
                                                      content):
    img = np.full(shape, 255, np.uint8)
    result, factor, (left, top) = boxfit.resize(img, width, height, 1)
    assert result.shape == (height, width) + shape[2:]
    assert result.dtype == img.dtype
    assert factor == pytest.approx(scale)
    assert (left, top) == offset
    content_height, content_width = content
    inside = np.zeros(result.shape[:2], bool)
    inside[top:top + content_height, left:left + content_width] = True
    assert (result[inside] == 255).all()
    assert (result[~inside] == 0).all()


@pytest.mark.parametrize(
    "shape, width, height, offset",
    [((10, 21), 22, 10, (0, 0)), ((10, 20), 25, 10, (2, 0)),
     ((21, 10), 10, 22, (0, 0)), ((20, 10, 3), 10, 25, (0, 2))],
)
def test_letterbox_at_scale_one_places_every_pixel_unchanged(shape, width, height, offset):
    img = random_image(7, shape, high=255) + 1  # no zero, so the border tells itself apart
    result, _, (left, top) = boxfit.resize(img, width, height, 1)
    assert (left, top) == offset
    assert np.array_equal(result[top:top + shape[0], left:left + shape[1]], img)
    assert np.count_nonzero(result.reshape(height * width, -1).any(axis=1)) == shape[0] * shape[1]


def test_stretch_fills_the_box():
    img = np.full((10, 40, 3), 9, np.uint8)
    result, factors, offset = boxfit.resize(img, 20, 20, 0)
    assert result.shape == (20, 20, 3) and (result == 9).all()
    assert factors == (0.5, 2.0) and offset == (0, 0)


def test_single_channel_axis_is_kept():
    img = np.full((40, 40, 1), 7, np.uint8)
    result, _, _ = boxfit.resize(img, 10, 20, 1)
    assert result.shape == (20, 10, 1)


@pytest.mark.parametrize(
    "width, height, mode, exception",
    [(0, 10, 1, ValueError), (10, -1, 1, ValueError), (10, 10, 2, ValueError),
     (10, 10, "1", ValueError), (10, 10, True, ValueError), (10.5, 10, 1, TypeError)],
)
def test_bad_sizes_and_modes_are_refused(width, height, mode, exception):
    with pytest.raises(exception):
        boxfit.resize(np.zeros((4, 4, 3), np.uint8), width, height, mode)


def test_empty_image_is_refused():
    with pytest.raises(ValueError):
        boxfit.resize(np.zeros((0, 4, 3), np.uint8), 4, 4, 1)


@pytest.mark.parametrize(
    "shape, w, h, window",
    [((10, 20), 4, 6, (slice(2, 8), slice(8, 12))),
     ((10, 20), 30, 4, (slice(3, 7), slice(0, 20))),
     ((11, 21, 3), 4, 4, (slice(3, 7), slice(8, 12))),
     ((5, 5), 0, 0, (slice(2, 2), slice(2, 2))),
     # Leftovers of 1 and of 5 in each direction: the extra row or column is cut from the
     # bottom or right edge.
     ((5, 20), 20, 4, (slice(0, 4), slice(0, 20))),
     ((20, 5), 4, 20, (slice(0, 20), slice(0, 4))),
     ((9, 20), 20, 4, (slice(2, 6), slice(0, 20))),
     ((20, 9), 4, 20, (slice(0, 20), slice(2, 6))),
     ((6, 7, 3), 6, 5, (slice(0, 5), slice(0, 6)))],
)
def test_crop_rect_center_cuts_the_centred_window(shape, w, h, window):
    img = np.arange(np.prod(shape)).reshape(shape)
    result = trimmer.crop_rect_center(img, w, h)
    assert np.array_equal(result, img[window])
    assert result.flags.c_contiguous
    assert not np.shares_memory(result, img) or result.size == 0


@pytest.mark.parametrize("w, h, exception", [(-1, 3, ValueError), (3.0, 3, TypeError)])
def test_crop_rect_center_refuses_bad_sizes(w, h, exception):
    with pytest.raises(exception):
        trimmer.crop_rect_center(np.zeros((4, 4)), w, h)
