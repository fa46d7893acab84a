"""Draws docs/labels.png: one photograph's copies as `swivel --labels` makes them, each with
the boxes and keypoints of the copies' COCO file drawn on it.

    python tools/label_sheet.py SAMPLE SHEET.png

The labels are this tool's own (the eyes and the nose of samples/chelsea.jpg, a face with
three keypoints); the copies and their labels are the command's, read back from its output
with pycocotools, so the sheet shows what a user gets.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from pycocotools.coco import COCO

# COCO boxes [x, y, w, h] and keypoints [x, y, v] of chelsea.jpg (320 x 213).
OBJECTS = [
    {"category_id": 1, "bbox": [95, 60, 55, 40]},
    {"category_id": 1, "bbox": [207, 77, 38, 38]},
    {"category_id": 2, "bbox": [165, 158, 42, 28]},
    {"category_id": 3, "bbox": [20, 10, 270, 203],
     "keypoints": [122, 80, 2, 226, 96, 2, 185, 172, 2], "num_keypoints": 3},
]
CATEGORIES = [{"id": 1, "name": "eye"}, {"id": 2, "name": "nose"},
              {"id": 3, "name": "face", "keypoints": ["left_eye", "right_eye", "nose"],
               "skeleton": [[1, 3], [2, 3]]}]
COLOURS = {1: (60, 220, 60), 2: (40, 40, 230), 3: (230, 160, 30)}
RUNS = [("--angles 0,-20,45,90", ["--angles", "0,-20,45,90"]),
        ("--fit same", ["--fit", "same", "--angles", "30"]),
        ("--fit inside", ["--fit", "inside", "--angles", "30"])]
TILE_WIDTH = 240
LABEL_HEIGHT = 22
GAP = 6


def labels_for(sample):
    height, width = cv2.imread(sample).shape[:2]
    annotations = [dict(obj, id=k + 1, image_id=1, iscrowd=0, area=obj["bbox"][2] * obj["bbox"][3])
                   for k, obj in enumerate(OBJECTS)]
    return {"images": [{"id": 1, "file_name": os.path.basename(sample), "width": width,
                        "height": height}],
            "annotations": annotations, "categories": CATEGORIES}


def drawn(image, coco, image_id):
    image = image.copy()
    for annotation in coco.loadAnns(coco.getAnnIds(imgIds=[image_id])):
        colour = COLOURS[annotation["category_id"]]
        x, y, w, h = annotation["bbox"]
        cv2.rectangle(image, (int(round(x)), int(round(y))),
                      (int(round(x + w)) - 1, int(round(y + h)) - 1), colour, 2)
        points = annotation.get("keypoints", [])
        for k in range(0, len(points), 3):
            if points[k + 2]:
                cv2.circle(image, (int(round(points[k])), int(round(points[k + 1]))), 4,
                           (255, 255, 255), -1, cv2.LINE_AA)
                cv2.circle(image, (int(round(points[k])), int(round(points[k + 1]))), 4,
                           colour, 1, cv2.LINE_AA)
    return image


def tile(image, text):
    factor = TILE_WIDTH / image.shape[1]
    shrunk = cv2.resize(image, (TILE_WIDTH, int(round(image.shape[0] * factor))),
                        interpolation=cv2.INTER_AREA)
    result = np.full((shrunk.shape[0] + LABEL_HEIGHT, TILE_WIDTH, 3), 255, np.uint8)
    result[:shrunk.shape[0]] = shrunk
    cv2.putText(result, text, (4, result.shape[0] - 7), cv2.FONT_HERSHEY_SIMPLEX, 0.42,
                (0, 0, 0), 1, cv2.LINE_AA)
    return result


def main():
    sample, sheet = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="label-sheet-")
    try:
        images = os.path.join(work, "in")
        os.makedirs(images)
        shutil.copy(sample, images)
        labels = os.path.join(work, "annotations.json")
        with open(labels, "w") as target:
            json.dump(labels_for(sample), target)
        tiles = []
        for k, (caption, options) in enumerate(RUNS):
            out = os.path.join(work, "out%d" % k)
            subprocess.check_call(["swivel", "--progress", "none", "--labels", labels] +
                                  options + [images, out])
            coco = COCO(os.path.join(out, "annotations.json"))
            for image in coco.loadImgs(coco.getImgIds()):
                copy = cv2.imread(os.path.join(out, image["file_name"]))
                tiles.append(tile(drawn(copy, coco, image["id"]),
                                  "%s: %s" % (caption, image["file_name"])))
    finally:
        shutil.rmtree(work)
    columns = 3
    rows = (len(tiles) + columns - 1) // columns
    height = max(t.shape[0] for t in tiles)
    canvas = np.full((rows * (height + GAP) + GAP, columns * (TILE_WIDTH + GAP) + GAP, 3), 255,
                     np.uint8)
    for k, image in enumerate(tiles):
        top = GAP + (k // columns) * (height + GAP)
        left = GAP + (k % columns) * (TILE_WIDTH + GAP)
        canvas[top:top + image.shape[0], left:left + TILE_WIDTH] = image
    if not cv2.imwrite(sheet, canvas):
        sys.exit("could not write %s" % sheet)


if __name__ == "__main__":
    main()
