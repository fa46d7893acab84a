"""Rotated copies of images on a canvas that holds the whole turned image."""

from typing import Any, Literal, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

def rotate_image(
    img: npt.NDArray[Any], angle: float, crop: bool = False, scale: float = 1.0
) -> npt.NDArray[Any]:
    """Turn ``img`` by ``angle`` degrees counter-clockwise about its centre, scaled by
    ``scale``, onto a canvas just large enough that no corner is cut off (Lanczos
    interpolation, zero border). With ``crop`` true, return the centred window of the input's
    width and height instead (``trimmer.crop_rect_center``)."""
    ...

def rotate(
    img: npt.NDArray[Any],
    angle: float,
    *,
    scale: float = 1.0,
    fit: Literal["expand", "same", "inside"] = "expand",
    border: Literal["constant", "replicate", "reflect"] = "constant",
    fill: Union[float, Sequence[float]] = 0,
    interpolation: Literal["lanczos", "cubic", "linear", "nearest"] = "lanczos",
) -> npt.NDArray[Any]:
    """Turn ``img`` (uint8, uint16, int16, float32 or float64; 1 to 4 channels) by ``angle``
    degrees counter-clockwise about the centre of its pixel grid, keeping its element type and
    channels. ``fit``: ``expand``, the least canvas that holds the whole turned image, centred
    the same way (a quarter turn is ``np.rot90``); ``same``, the input's size, turned about its centre and scaled
    by ``scale``; ``inside``, the largest rectangle of the input's proportions that holds only
    image pixels, brought back to the input's size (``scale``, ``border`` and ``fill`` then
    have no effect). ``border``: ``constant`` (``fill``, one number or one per channel),
    ``replicate`` or ``reflect`` (the edge pixel repeated)."""
    ...

def rotation_matrix(
    shape: Sequence[int],
    angle: float,
    *,
    scale: float = 1.0,
    fit: Literal["expand", "same", "inside"] = "expand",
) -> Tuple[npt.NDArray[np.float64], Tuple[int, int]]:
    """``(matrix, (height, width))``: the 2 x 3 matrix that ``rotate`` warps an image of
    ``shape`` (``(height, width)`` or ``(height, width, channels)``) with, mapping an input
    pixel centre to the copy's pixel centre (``(0, 0)`` the centre of the top-left pixel), and
    the copy's size. For ``inside`` its zoom is included."""
    ...
