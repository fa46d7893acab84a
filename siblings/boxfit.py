"""Bring an image to an exact width and height.

``resize(img, width, height, mode)`` always returns an image of exactly ``width`` x
``height`` pixels, with the channels and element type of ``img``, together with how the
content was placed:

* mode 1 (letterbox): the image is scaled to fit inside the box with its aspect ratio kept
  and centred on a zero canvas. Returns ``(image, scale, (left, top))``: the one scale factor
  applied to both axes, and the offset of the content's top-left corner on the canvas.
* mode 0 (stretch): the image is scaled to fill the box, each axis on its own. Returns
  ``(image, (scale_x, scale_y), (0, 0))``.

Shrinking uses area interpolation (no aliasing); enlarging uses Lanczos interpolation. Both
are OpenCV's ``cv2.resize``, looked up at every call; an 8-bit image that shrinks is made by
the library ``_boxfit_area`` beside this file instead, which gives ``cv2.resize``'s bytes, once
a probe at the first such call has found them equal (``_area.path`` and ``_area.reason`` say
which runs and why; ``SWIVEL_RESIZE=opencv`` in the environment keeps OpenCV's).

``placement(width, height, box_width, box_height)`` is where mode 1 puts content of
``width`` x ``height`` in the box: ``(content_width, content_height, left, top)``. Whatever
else is brought back to an image's size with it (a label mask, resized by nearest
neighbours) lands exactly where the image's content does.
"""

from __future__ import division

import ctypes
import math
import operator
import os
import threading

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


def _channels(img):
    """The channels of an image whose pixels the library can read or write: 8-bit, 1 to 4
    channels, each pixel's samples next to each other and the pixels of a row too; else 0."""
    if img.dtype != np.uint8:
        return 0
    channels = img.shape[2] if img.ndim == 3 else 1
    if not 1 <= channels <= 4 or img.strides[1] != channels:
        return 0
    if img.ndim == 3 and img.strides[2] != 1:
        return 0
    return channels


def _probe_image(width, height, channels):
    """A probe's source: scattered bytes (a hash's top byte: numpy.random's import would cost
    more than the probe) and a block of 255, where sums round up past it."""
    index = np.arange(height * width * channels, dtype=np.uint32)
    mixed = (index + np.uint32(width * 1000 + height)) * np.uint32(2654435761)
    mixed = (mixed ^ (mixed >> np.uint32(15))) * np.uint32(2246822519)
    img = (mixed >> np.uint32(24)).astype(np.uint8)
    img = img.reshape((height, width, channels))
    img[:height // 3, :width // 2] = 255
    return img[:, :, 0].copy() if channels == 1 else img


# The probe's size changes: (source width, height, target width, height, channels). Each
# axis's factors: a fraction near 1.5 (the batch's own), near 1 (a cell at the right edge),
# exactly 1, past 2; every channel count.
_PROBES = [(53, 41, 34, 27, 3), (25, 25, 24, 24, 3), (40, 23, 17, 11, 1), (30, 20, 29, 13, 4),
           (33, 9, 20, 9, 2), (96, 7, 64, 5, 3)]


class _AreaKernel(object):
    """The library's shrink by area, or OpenCV's: which one is decided once per process, at the
    first call that could take the library's, by the probe. ``path`` is then "avx2" or
    "opencv" and ``reason`` says why."""

    def __init__(self, folder):
        self.path = None
        self.reason = None
        self._folder = folder
        self._shrink = None
        self._lock = threading.Lock()

    def _load(self):
        """The library's shrink function, or a reason why there is none."""
        if os.environ.get("SWIVEL_RESIZE") == "opencv":
            return None, "SWIVEL_RESIZE=opencv"
        try:
            library = ctypes.CDLL(os.path.join(self._folder, "_boxfit_area.so"))
        except OSError:
            return None, "the library _boxfit_area.so is not beside boxfit"
        if not library.boxfit_area_runs():
            return None, "this CPU has no AVX2"
        shrink = library.boxfit_area_shrink
        shrink.restype = ctypes.c_int
        shrink.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_int]
        return shrink, None

    def decide(self, opencv_resize):
        """Loads the library and compares it with ``opencv_resize`` (cv2.resize's calling
        form) on every probe; any difference, or a failure of OpenCV's call, keeps OpenCV's."""
        shrink, reason = self._load()
        if shrink is not None:
            self._shrink = shrink
            for width, height, new_width, new_height, channels in _PROBES:
                img = _probe_image(width, height, channels)
                try:
                    expected = opencv_resize(img, (new_width, new_height),
                                             interpolation=cv2.INTER_AREA)
                except Exception:
                    reason = "cv2.resize failed on the probe"
                    break
                made = self._made(img, new_width, new_height)
                if made is None or not np.array_equal(made, expected):
                    reason = "the probe's bytes differed from cv2.resize's"
                    break
        if reason is None:
            self.path, self.reason = "avx2", "the probe matched cv2.resize"
        else:
            self._shrink = None
            self.path, self.reason = "opencv", reason

    def _made(self, img, width, height, into=None):
        """``img`` shrunk by the library into ``into`` (a new array in cv2.resize's shape when
        None), or None where the library does not take it."""
        channels = _channels(img)
        if not channels:
            return None
        if into is None:
            into = np.empty((height, width) + ((channels,) if channels > 1 else ()), np.uint8)
        elif _channels(into) != channels:
            return None
        done = self._shrink(img.ctypes.data, img.shape[1], img.shape[0], img.strides[0],
                            into.ctypes.data, width, height, into.strides[0], channels)
        return into if done else None

    def shrink(self, img, width, height, into=None):
        """As ``_made``, once the probe has chosen the library; None while OpenCV's runs."""
        if self.path is None:
            with self._lock:
                if self.path is None:
                    self.decide(cv2.resize)
        if self._shrink is None:
            return None
        return self._made(img, width, height, into)


_area = _AreaKernel(os.path.dirname(os.path.abspath(__file__)))


def _scaled(img, width, height, into=None):
    """``img`` resized to ``width`` x ``height``: area when shrinking, Lanczos otherwise. The
    library writes an 8-bit shrink straight into ``into`` (a view of that size) where given;
    None means that it did, and the caller has nothing to copy."""
    old_height, old_width = img.shape[:2]
    if (width, height) == (old_width, old_height):
        return img.copy()
    shrinking = width <= old_width and height <= old_height
    if shrinking and img.dtype == np.uint8:
        made = _area.shrink(img, width, height, into)
        if made is not None:
            return None if into is not None else made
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
    canvas = np.zeros((height, width) + img.shape[2:], dtype=img.dtype)
    window = canvas[top:top + content_height, left:left + content_width]
    content = _scaled(img, content_width, content_height, window)
    if content is not None:
        if content.ndim < img.ndim:
            # cv2.resize drops a trailing channel axis of length 1; keep the caller's layout.
            content = content.reshape(content.shape + (1,))
        window[...] = content
    return canvas, scale, (left, top)
