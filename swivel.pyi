"""Rotated copies of images on a canvas that holds the whole turned image."""

from typing import Any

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
