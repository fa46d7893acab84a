"""The canvas that rotate_image draws on, and the pixels it puts there."""

from __future__ import absolute_import, division, print_function

import math

import cv2
import numpy as np
import pytest

import swivel
from support.files import random_image


def expected_matrix(w, h, angle, scale):
    """The affine matrix of the canvas-expanding rotation, from its closed form."""
    radians = np.deg2rad(angle)
    nw = (abs(np.sin(radians) * h) + abs(np.cos(radians) * w)) * scale
    nh = (abs(np.cos(radians) * h) + abs(np.sin(radians) * w)) * scale
    alpha = scale * math.cos(math.radians(angle))
    beta = scale * math.sin(math.radians(angle))
    matrix = np.array([
        [alpha, beta, nw / 2 - alpha * w / 2 - beta * h / 2],
        [-beta, alpha, nh / 2 + beta * w / 2 - alpha * h / 2],
    ])
    return matrix, (int(math.ceil(nw)), int(math.ceil(nh)))


@pytest.mark.parametrize(
    "width, height, angle, scale, canvas",
    [
        (640, 480, 0, 1.0, (640, 480)),
        (640, 480, 30, 1.0, (795, 736)),
        (640, 480, -30, 1.0, (795, 736)),
        (100, 100, 45, 1.0, (142, 142)),
        (640, 480, 90, 1.0, (481, 640)),
        (640, 480, 180, 1.0, (641, 481)),
        (640, 480, 270, 1.0, (481, 641)),
        (100, 100, 90, 1.0, (100, 100)),
        (100, 100, 180, 1.0, (101, 101)),
        (100, 100, 270, 1.0, (101, 101)),
        (640, 480, 0, 0.5, (320, 240)),
    ],
)
def test_canvas_holds_the_whole_turned_image(width, height, angle, scale, canvas):
    img = np.zeros((height, width, 3), np.uint8)
    result = swivel.rotate_image(img, angle, scale=scale)
    assert (result.shape[1], result.shape[0]) == canvas
    assert result.shape[2] == 3 and result.dtype == np.uint8


@pytest.mark.parametrize("angle, scale", [(0, 1.0), (30, 1.0), (-30, 1.0), (45, 0.5), (90, 1.0),
                                          (123.4, 1.7), (270, 1.0)])
def test_pixels_equal_the_warp_of_the_fixed_geometry(angle, scale):
    img = random_image(7, (37, 53, 3))
    matrix, size = expected_matrix(53, 37, angle, scale)
    expected = cv2.warpAffine(img, matrix, size, flags=cv2.INTER_LANCZOS4)
    result = swivel.rotate_image(img, angle, False, scale)
    assert result.shape == expected.shape
    # The matrix is formed by another sequence of float operations; a last-bit difference may
    # move a sample by a rounding step, never more.
    assert np.abs(result.astype(int) - expected.astype(int)).max() <= 1
    assert np.mean(result != expected) < 0.001


def test_identity_at_zero_degrees_keeps_every_pixel():
    img = random_image(3, (48, 64, 3))
    assert np.array_equal(swivel.rotate_image(img, 0), img)


def test_positive_angle_turns_counter_clockwise():
    img = np.zeros((41, 41), np.uint8)
    img[20, 30:41] = 255  # a bar pointing right from the centre
    result = swivel.rotate_image(img, 90.0)
    rows, cols = np.nonzero(result > 128)
    assert rows.mean() < result.shape[0] / 2 - 5  # now it points up
    assert abs(cols.mean() - (result.shape[1] - 1) / 2) < 2


def test_border_outside_the_turned_image_is_zero():
    img = np.full((60, 80, 3), 200, np.uint8)
    result = swivel.rotate_image(img, 45)
    assert (result[0, 0] == 0).all() and (result[-1, -1] == 0).all()
    assert (result[result.shape[0] // 2, result.shape[1] // 2] == 200).all()


@pytest.mark.parametrize(
    "img",
    [
        np.zeros((20, 30), np.uint8),
        np.zeros((20, 30, 4), np.uint8),
        np.zeros((20, 30, 3), np.uint16),
        np.zeros((20, 30, 3), np.float32),
        np.zeros((40, 60, 3), np.uint8)[::2, ::2],
    ],
    ids=["gray", "four-channel", "16-bit", "float", "non-contiguous"],
)
def test_element_type_and_channels_are_kept(img):
    result = swivel.rotate_image(img, 30)
    assert result.dtype == img.dtype
    assert result.shape[2:] == img.shape[2:]
    assert result.shape[:2] == (33, 36)


def test_input_is_never_written():
    img = random_image(1, (30, 40, 3))
    before = img.copy()
    for crop in (False, True):
        swivel.rotate_image(img, 33, crop, 0.7)
    assert np.array_equal(img, before)


@pytest.mark.parametrize("crop, cropped", [(True, True), (1, True), ("yes", True), ([0], True),
                                           (False, False), (0, False), (None, False), ("", False)])
def test_crop_follows_the_truth_of_crop(crop, cropped):
    img = np.zeros((480, 640, 3), np.uint8)
    result = swivel.rotate_image(img, 30, crop)
    assert result.shape[:2] == ((480, 640) if cropped else (736, 795))


def test_crop_keeps_the_centre_of_the_turned_image():
    img = random_image(5, (40, 60, 3))
    full = swivel.rotate_image(img, 30)
    cropped = swivel.rotate_image(img, 30, crop=True)
    top = (full.shape[0] - 40) // 2
    left = (full.shape[1] - 60) // 2
    assert np.array_equal(cropped, full[top:top + 40, left:left + 60])
    assert cropped.flags.c_contiguous
