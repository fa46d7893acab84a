"""Draws the README's sheet of `swivel.rotate`'s fits and borders: one photograph turned by one
angle under every fit (rows) and border (columns), each tile labelled.

    python tools/fit_sheet.py SAMPLE SHEET.png [ANGLE]

The constant border's fill is a blue that the photograph lacks, so that the border shows; with
fit "inside" the copy has none, whatever the border.
"""

import sys

import cv2
import numpy as np

import swivel

FITS = ["expand", "same", "inside"]
BORDERS = [("constant", {"border": "constant", "fill": (200, 120, 40)}),
           ("replicate", {"border": "replicate"}), ("reflect", {"border": "reflect"})]
LABEL_HEIGHT = 22
GAP = 6
TILE_WIDTH = 240


def labelled(image, text, width, height):
    """`image` shrunk to fit a width x height tile, centred on white, with `text` under it."""
    factor = min(width / image.shape[1], height / image.shape[0], 1.0)
    shrunk = cv2.resize(image, (max(1, round(image.shape[1] * factor)),
                                max(1, round(image.shape[0] * factor))),
                        interpolation=cv2.INTER_AREA)
    tile = np.full((height + LABEL_HEIGHT, width, 3), 255, np.uint8)
    top = (height - shrunk.shape[0]) // 2
    left = (width - shrunk.shape[1]) // 2
    tile[top:top + shrunk.shape[0], left:left + shrunk.shape[1]] = shrunk
    cv2.putText(tile, text, (4, height + LABEL_HEIGHT - 7), cv2.FONT_HERSHEY_SIMPLEX, 0.45,
                (0, 0, 0), 1, cv2.LINE_AA)
    return tile


def main():
    sample, sheet = sys.argv[1:3]
    angle = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    img = cv2.imread(sample)
    if img is None:
        sys.exit(f"cannot read {sample}")
    width = TILE_WIDTH
    height = round(img.shape[0] * TILE_WIDTH / img.shape[1])
    tiles = [[labelled(swivel.rotate(img, angle, fit=fit, **arguments),
                       f"fit={fit} border={name}", width, height)
              for name, arguments in BORDERS] for fit in FITS]
    tile_height, tile_width = tiles[0][0].shape[:2]
    canvas = np.full((len(FITS) * (tile_height + GAP) + GAP,
                      len(BORDERS) * (tile_width + GAP) + GAP, 3), 255, np.uint8)
    for row, line in enumerate(tiles):
        for column, tile in enumerate(line):
            top = GAP + row * (tile_height + GAP)
            left = GAP + column * (tile_width + GAP)
            canvas[top:top + tile_height, left:left + tile_width] = tile
    if not cv2.imwrite(sheet, canvas):
        sys.exit(f"could not write {sheet}")
    print(f"wrote {sheet}: {sample} at {angle:g} degrees")


if __name__ == "__main__":
    main()
