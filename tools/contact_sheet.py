"""Draws the README's contact sheet: one sample and its rotated copies from the demo's output.

    python tools/contact_sheet.py SAMPLE OUTPUT_DIR SHEET.png

SAMPLE is the input image, OUTPUT_DIR the directory the `swivel` command wrote its copies of
that sample into ("NAME_ANGLE.jpg"); the sheet shows the input first, then every angle in
increasing order, each labelled.
"""

import os
import re
import sys

import cv2
import numpy as np

LABEL_HEIGHT = 22
GAP = 6
COLUMNS = 5


def labelled(image, text):
    label = np.full((LABEL_HEIGHT, image.shape[1], 3), 255, np.uint8)
    cv2.putText(label, text, (4, LABEL_HEIGHT - 7), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0), 1,
                cv2.LINE_AA)
    return np.vstack([image, label])


def main():
    sample, output_dir, sheet = sys.argv[1:4]
    stem = os.path.splitext(os.path.basename(sample))[0]
    pattern = re.compile(re.escape(stem) + r"_(\d+)\.jpg$")
    angles = sorted(int(match.group(1)) for match in map(pattern.match, os.listdir(output_dir))
                    if match)
    if not angles:
        sys.exit(f"no copies of {stem} in {output_dir}")
    tiles = [labelled(cv2.imread(sample), "input")]
    tiles += [labelled(cv2.imread(os.path.join(output_dir, f"{stem}_{angle}.jpg")),
                       f"{angle} degrees") for angle in angles]
    height, width = tiles[0].shape[:2]
    rows = -(-len(tiles) // COLUMNS)
    canvas = np.full((rows * (height + GAP) + GAP, COLUMNS * (width + GAP) + GAP, 3), 255,
                     np.uint8)
    for index, tile in enumerate(tiles):
        top = GAP + (index // COLUMNS) * (height + GAP)
        left = GAP + (index % COLUMNS) * (width + GAP)
        canvas[top:top + height, left:left + width] = tile
    if not cv2.imwrite(sheet, canvas):
        sys.exit(f"could not write {sheet}")
    print(f"wrote {sheet}: {len(angles)} angles of {stem}")


if __name__ == "__main__":
    main()
