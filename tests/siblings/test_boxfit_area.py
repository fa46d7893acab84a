"""boxfit's own shrink by area against cv2.resize, and the probe that chooses between them."""

from __future__ import absolute_import, division, print_function

import os

import cv2
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import boxfit
from support.files import random_image

FOLDER = os.path.dirname(os.path.abspath(boxfit.__file__))


@pytest.fixture(scope="module")
def library_runs():
    """boxfit's choice made as the batch's first call makes it; the cases that the library
    takes need it to have been chosen."""
    boxfit.resize(random_image(0, (30, 40, 3)), 20, 20, 0)
    if boxfit._area.path != "avx2":
        pytest.skip("the library does not run here: " + boxfit._area.reason)


def opencv_resized(img, width, height):
    old_height, old_width = img.shape[:2]
    shrinking = width <= old_width and height <= old_height
    return cv2.resize(img, (width, height),
                      interpolation=cv2.INTER_AREA if shrinking else cv2.INTER_LANCZOS4)


def flipped(img):
    return img[::-1]


def every_other_column(img):
    return img[:, ::2]


# (source shape, element type, target width and height, a view of the source, whether the
# library takes it): True where it must, False where OpenCV's call must answer, None where
# no shrink by area is asked for.
CASES = [
    # The batch's canvases at 30-degree steps of 640x480 and 224x224, back to those sizes.
    ((736, 795, 3), np.uint8, 518, 480, None, True),
    ((795, 736, 3), np.uint8, 444, 480, None, True),
    ((481, 641, 3), np.uint8, 640, 480, None, True),
    ((641, 481, 3), np.uint8, 360, 480, None, True),
    ((306, 306, 3), np.uint8, 224, 224, None, True),
    ((225, 225, 3), np.uint8, 224, 224, None, True),
    # Every channel count and layout, factors past 2, one axis kept, one whole factor.
    ((41, 37), np.uint8, 23, 20, None, True),
    ((41, 37, 1), np.uint8, 23, 20, None, True),
    ((23, 30, 2), np.uint8, 13, 17, None, True),
    ((31, 20, 4), np.uint8, 19, 9, None, True),
    ((9, 33, 3), np.uint8, 20, 9, None, True),
    ((64, 64, 3), np.uint8, 32, 31, None, True),
    ((60, 50, 3), np.uint8, 37, 41, flipped, True),
    # OpenCV's own: whole factors on both axes, a factor of 3 on three channels, rows
    # under 16 bytes, pixels apart, other element types, enlarging.
    ((64, 64, 3), np.uint8, 32, 32, None, False),
    ((100, 150, 3), np.uint8, 50, 33, None, False),
    ((5, 4, 3), np.uint8, 3, 2, None, False),
    ((60, 100, 3), np.uint8, 33, 41, every_other_column, False),
    ((50, 60, 3), np.uint16, 37, 31, None, False),
    ((50, 60, 3), np.float32, 37, 31, None, False),
    ((20, 20, 3), np.uint8, 40, 30, None, None),
]


@pytest.mark.parametrize("shape, dtype, width, height, view, taken", CASES)
def test_stretch_gives_opencvs_bytes(library_runs, shape, dtype, width, height, view, taken):
    high = 65536 if dtype == np.uint16 else 256
    img = random_image(len(shape) * width + height, shape, dtype, high)
    if view is not None:
        img = view(img)
    result, _, _ = boxfit.resize(img, width, height, 0)
    expected = opencv_resized(img, width, height)
    assert result.shape == expected.shape and result.dtype == expected.dtype
    assert np.array_equal(result, expected)
    if taken is not None:
        assert (boxfit._area.shrink(img, width, height) is not None) == taken


@pytest.mark.parametrize("shape, width, height", [
    ((736, 795, 3), 640, 480),
    ((41, 37, 1), 20, 30),
    ((41, 37), 30, 20),
])
def test_letterbox_writes_opencvs_bytes_into_the_canvas(library_runs, shape, width, height):
    img = random_image(7, shape)
    result, _, (left, top) = boxfit.resize(img, width, height, 1)
    content_width, content_height, _, _ = boxfit.placement(shape[1], shape[0], width, height)
    expected = opencv_resized(img, content_width, content_height).reshape(
        (content_height, content_width) + shape[2:])
    window = result[top:top + content_height, left:left + content_width]
    assert np.array_equal(window, expected)
    outside = np.ones(result.shape[:2], bool)
    outside[top:top + content_height, left:left + content_width] = False
    assert not result[outside].any()


@settings(max_examples=300, deadline=None, database=None)
@given(st.integers(1, 70), st.integers(1, 40), st.data(),
       st.sampled_from([(), (1,), (2,), (3,), (4,)]), st.integers(0, 2 ** 31 - 1))
def test_any_shrink_gives_opencvs_bytes(library_runs, width, height, data, channels, seed):
    # Mostly factors under 3, which the library takes for every channel count.
    new_width = data.draw(st.integers(max(1, width // 3), width))
    new_height = data.draw(st.integers(1, height))
    img = random_image(seed, (height, width) + channels)
    img[:height // 2, :width // 3] = 255
    made = boxfit._area.shrink(img, new_width, new_height)
    expected = cv2.resize(img, (new_width, new_height), interpolation=cv2.INTER_AREA)
    assert made is None or (made.shape == expected.shape and np.array_equal(made, expected))


def tampered(img, size, interpolation):
    made = cv2.resize(img, size, interpolation=interpolation)
    made.flat[made.size // 2] ^= 1
    return made


def failing(img, size, interpolation):
    raise cv2.error("no resize today")


@pytest.mark.parametrize("opencv_resize, folder, environment, reason", [
    (cv2.resize, FOLDER, None, "the probe matched cv2.resize"),
    (tampered, FOLDER, None, "the probe's bytes differed from cv2.resize's"),
    (failing, FOLDER, None, "cv2.resize failed on the probe"),
    (cv2.resize, os.path.join(FOLDER, "missing"), None,
     "the library _boxfit_area.so is not beside boxfit"),
    (cv2.resize, FOLDER, "opencv", "SWIVEL_RESIZE=opencv"),
])
def test_the_probe_keeps_opencvs_call_on_any_difference(library_runs, monkeypatch, opencv_resize,
                                                        folder, environment, reason):
    if environment is None:
        monkeypatch.delenv("SWIVEL_RESIZE", raising=False)
    else:
        monkeypatch.setenv("SWIVEL_RESIZE", environment)
    kernel = boxfit._AreaKernel(folder)
    kernel.decide(opencv_resize)
    assert kernel.reason == reason
    matched = reason == "the probe matched cv2.resize"
    assert kernel.path == ("avx2" if matched else "opencv")
    assert (kernel.shrink(random_image(3, (40, 50, 3)), 30, 25) is not None) == matched
