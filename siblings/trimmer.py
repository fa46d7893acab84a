"""Cut the centred window of an image.

``crop_rect_center(img, w, h)`` returns the ``w`` x ``h`` window at the centre of ``img``
(clamped to the image where the image is smaller) as a new C-contiguous array. With
``swivel.rotate_image(img, angle, crop=True)`` it cuts the turned image back to the input's
size: the corners that the rotation swept in stay black, the centre is kept.
"""

import operator

import numpy as np

__all__ = ["crop_rect_center"]


def _extent(value, what):
    try:
        extent = operator.index(value)
    except TypeError:
        extent = None
    # Raised outside the handler, so that the index error is not shown as its cause.
    if extent is None:
        raise TypeError("{} must be an integer, not {}".format(what, type(value).__name__))
    if extent < 0:
        raise ValueError("{} must not be negative, got {}".format(what, extent))
    return extent


def crop_rect_center(img, w, h):
    """Return the centred ``w`` x ``h`` window of ``img`` as a contiguous array.

    Where ``img`` is narrower than ``w`` or lower than ``h``, the window is the whole extent of
    the image in that direction. When the difference is odd, the extra pixel is cut from the
    right or bottom edge.
    """
    w = _extent(w, "w")
    h = _extent(h, "h")
    img = np.asarray(img)
    if img.ndim < 2:
        raise ValueError(
            "expected an image of at least two dimensions, got shape {}".format(img.shape))
    height, width = img.shape[:2]
    w = min(w, width)
    h = min(h, height)
    left = (width - w) // 2
    top = (height - h) // 2
    # A copy, so that the window never aliases the caller's image.
    return np.array(img[top:top + h, left:left + w], order="C", copy=True)
