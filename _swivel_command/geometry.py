"""Each copy's geometry, installed as `_swivel_command.geometry`: the 2 x 3 matrix that takes
an input's pixel centres to its copy's, and the copy's size, from the input's size, the angle
and the run's options alone. Masks and labels follow it, so that they land where the pixels
do.

A copy is a turn, then, where the turn's canvas is not the input's size, the letterbox that
brings it back (boxfit's placement and cv2.resize's mapping of pixel centres). The turn is
rotate_image's own canvas for a run without copy options, whose files must not change, and
`swivel.rotation_matrix` (passed in by the caller: this package imports nothing above it) for
one with them.
"""

from __future__ import absolute_import, division

import math


def plain_turn(width, height, angle):
    """(matrix, (height, width)) of rotate_image(img, angle) for an image of that size: its
    own statements, NumPy's trigonometry and OpenCV's matrix, so that the matrix is the very
    one it warps with (the canvas centred at (nw/2, nh/2), its size ceil(nw) x ceil(nh))."""
    import cv2
    import numpy as np
    rangle = np.deg2rad(angle)
    nw = abs(np.sin(rangle) * height) + abs(np.cos(rangle) * width)
    nh = abs(np.cos(rangle) * height) + abs(np.sin(rangle) * width)
    matrix = cv2.getRotationMatrix2D((nw * 0.5, nh * 0.5), angle, 1.0)
    move = np.dot(matrix, np.array([(nw - width) * 0.5, (nh - height) * 0.5, 0]))
    matrix[0, 2] += move[0]
    matrix[1, 2] += move[1]
    return matrix, (int(math.ceil(nh)), int(math.ceil(nw)))


def turn(settings, rotation_matrix, width, height, angle):
    """(matrix, (height, width)) of the turn of the run's copy at `angle`, before any
    letterbox."""
    if settings is None or settings.rotate_keywords is None:
        return plain_turn(width, height, float(angle))
    return rotation_matrix((height, width), float(angle), fit=settings.fit or "expand")


def letterboxed(matrix, size, width, height):
    """The turn's (matrix, (height, width)) followed by boxfit's letterbox into `width` x
    `height`, where the turn's canvas is not that size. cv2.resize maps a pixel centre x of a
    row of n pixels onto m as (x + 0.5) * m / n - 0.5; each axis has its own factor, since the
    placement rounds each side of the content on its own. The matrix comes back as a list of
    two rows."""
    from boxfit import placement
    (a, b, c), (d, e, f) = matrix.tolist() if hasattr(matrix, "tolist") else matrix
    turned_height, turned_width = size
    if (turned_width, turned_height) == (width, height):
        return [[a, b, c], [d, e, f]], size
    content_width, content_height, left, top = placement(turned_width, turned_height, width,
                                                         height)
    x_factor = content_width / turned_width
    y_factor = content_height / turned_height
    x_shift = 0.5 * x_factor - 0.5 + left
    y_shift = 0.5 * y_factor - 0.5 + top
    return [[x_factor * a, x_factor * b, x_factor * c + x_shift],
            [y_factor * d, y_factor * e, y_factor * f + y_shift]], (height, width)


def copy_geometry(settings, rotation_matrix, width, height, angle):
    """(matrix, (height, width)) of the whole copy at `angle` of a `width` x `height` input:
    the turn, then the letterbox that brings it back to the input's size; the matrix as a
    list of two rows of floats."""
    matrix, size = turn(settings, rotation_matrix, width, height, angle)
    return letterboxed(matrix, size, width, height)
