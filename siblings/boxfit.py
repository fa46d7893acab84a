"""Bring an image to an exact width and height.

``resize(img, width, height, mode)`` always returns an image of exactly ``width`` x
``height`` pixels, with the channels and element type of ``img``, together with how the
content was placed:

* mode 1 (letterbox): the image is scaled to fit inside the box with its aspect ratio kept
  and centred on a zero canvas. Returns ``(image, scale, (left, top))``: the one scale factor
  applied to both axes, and the offset of the content's top-left corner on the canvas.
* mode 0 (stretch): the image is scaled to fill the box, each axis on its own. Returns
  ``(image, (scale_x, scale_y), (0, 0))``.

Shrinking uses area interpolation (no aliasing); enlarging uses Lanczos interpolation.

``placement(width, height, box_width, box_height)`` is where mode 1 puts content of
``width`` x ``height`` in the box: ``(content_width, content_height, left, top)``. Whatever
else is brought back to an image's size with it (a label mask, resized by nearest
neighbours) lands exactly where the image's content does.
"""

from __future__ import division

import math
import operator

import cv2
import numpy as np

__all__ = ["resize", "placement", "STRETCH", "LETTERBOX"]

STRETCH = 0
LETTERBOX = 1


def _size(value, what):
    try:
        size = operator.index(value)
    except TypeError:
        size = None
    # Raised outside the handler, so that the index error is not shown as its cause.
    if size is None:
        raise TypeError("{} must be an integer, not {}".format(what, type(value).__name__))
    if size < 1:
        raise ValueError("{} must be at least 1, got {}".format(what, size))
    return size


def _round(value):
    """The nearest integer, ties to even, as Python 3's round() gives it on every host."""
    floor = math.floor(value)
    rest = value - floor
    if rest > 0.5 or (rest == 0.5 and floor % 2 == 1):
        floor += 1
    return int(floor)


def _scaled(img, width, height):
    """``img`` resized to ``width`` x ``height``: area when shrinking, Lanczos otherwise."""
    old_height, old_width = img.shape[:2]
    if (width, height) == (old_width, old_height):
        return img.copy()
    shrinking = width <= old_width and height <= old_height
    interpolation = cv2.INTER_AREA if shrinking else cv2.INTER_LANCZOS4
    return cv2.resize(img, (width, height), interpolation=interpolation)


def placement(width, height, box_width, box_height):
    """``(content_width, content_height, left, top)``: the size that the letterbox scales
    content of ``width`` x ``height`` to in a box of ``box_width`` x ``box_height``, its aspect
    ratio kept, and the offset of its top-left corner, centred. The one rule of mode 1."""
    scale = min(box_width / width, box_height / height)
    content_width = min(box_width, max(1, _round(width * scale)))
    content_height = min(box_height, max(1, _round(height * scale)))
    left = (box_width - content_width) // 2
    top = (box_height - content_height) // 2
    return content_width, content_height, left, top


def resize(img, width, height, mode):
    """Return ``(image, scale, offset)`` with ``image`` exactly ``width`` x ``height``.

    See the module documentation for the two modes. Raises ValueError for a mode other than
    0 or 1, for a size below 1 and for an empty image, TypeError for a non-integer size.
    """
    width = _size(width, "width")
    height = _size(height, "height")
    if mode not in (STRETCH, LETTERBOX) or isinstance(mode, bool):
        raise ValueError("mode must be 0 (stretch) or 1 (letterbox), got {!r}".format(mode))
    img = np.asarray(img)
    if img.ndim not in (2, 3) or img.shape[0] < 1 or img.shape[1] < 1:
        raise ValueError("expected a non-empty 2-D or 3-D image, got shape {}".format(img.shape))
    old_height, old_width = img.shape[:2]

    if mode == STRETCH:
        image = _scaled(img, width, height)
        return image, (width / old_width, height / old_height), (0, 0)

    scale = min(width / old_width, height / old_height)
    content_width, content_height, left, top = placement(old_width, old_height, width, height)
    content = _scaled(img, content_width, content_height)
    if content.ndim < img.ndim:
        # cv2.resize drops a trailing channel axis of length 1; keep the caller's layout.
        content = content.reshape(content.shape + (1,))
    canvas = np.zeros((height, width) + img.shape[2:], dtype=img.dtype)
    canvas[top:top + content_height, left:left + content_width] = content
    return canvas, scale, (left, top)
