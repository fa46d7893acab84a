"""Times what --labels adds to a run: a COCO data set of N images with 7 objects each (boxes,
two of them with polygons, one with keypoints), `--random 8`, with and without `--labels`.

    python bench/labels.py [--files N] [--size WxH] [--jobs J] [--runs R]

Both runs write to fresh folders from the same inputs, interleaved, best of R; the script
checks that the copies are the same files either way. The COCO file is written by the command
at the end of the run, so its time is the run's tail; the YOLO run's files are written by the
workers beside each copy.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, os.pardir, "samples")
COMMAND = shutil.which("swivel", path=os.path.dirname(sys.executable))
COPY_OPTIONS = ["--random", "8", "--range", "-30:30", "--progress", "none"]


def make_data_set(root, count, width, height):
    images = os.path.join(root, "images")
    yolo = os.path.join(root, "yolo")
    os.makedirs(images)
    os.makedirs(yolo)
    sources = [cv2.resize(cv2.imread(os.path.join(SAMPLES, name)), (width, height),
                          interpolation=cv2.INTER_AREA) for name in sorted(os.listdir(SAMPLES))]
    generator = random.Random(7)
    entries, annotations = [], []
    for index in range(count):
        name = "img%05d.jpg" % index
        cv2.imwrite(os.path.join(images, name), sources[index % len(sources)])
        entries.append({"id": index + 1, "file_name": name, "width": width, "height": height})
        lines = []
        for k in range(7):
            w, h = generator.uniform(10, width / 3), generator.uniform(10, height / 3)
            x, y = generator.uniform(0, width - w), generator.uniform(0, height - h)
            annotation = {"id": len(annotations) + 1, "image_id": index + 1, "iscrowd": 0,
                          "category_id": k % 3 + 1, "bbox": [x, y, w, h], "area": w * h}
            if k < 2:
                annotation["segmentation"] = [[x, y + h / 2, x + w / 2, y, x + w, y + h / 2,
                                               x + w / 2, y + h]]
            if k == 2:
                annotation["keypoints"] = [x + w / 2, y + h / 2, 2, x + 1, y + 1, 2]
                annotation["num_keypoints"] = 2
            annotations.append(annotation)
            lines.append("%d %.6f %.6f %.6f %.6f" % (k % 3, (x + w / 2) / width,
                                                     (y + h / 2) / height, w / width, h / height))
        with open(os.path.join(yolo, name[:-4] + ".txt"), "w") as target:
            target.write("\n".join(lines) + "\n")
    labels = os.path.join(root, "annotations.json")
    with open(labels, "w") as target:
        json.dump({"images": entries, "annotations": annotations,
                   "categories": [{"id": k + 1, "name": str(k)} for k in range(3)]}, target)
    return images, labels, yolo


def timed(arguments):
    start = time.perf_counter()
    subprocess.check_call([COMMAND] + arguments)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--jobs", default="auto")
    parser.add_argument("--runs", type=int, default=2)
    options = parser.parse_args()
    width, height = (int(v) for v in options.size.split("x"))
    root = tempfile.mkdtemp(prefix="bench-labels-")
    try:
        images, coco, yolo = make_data_set(root, options.files, width, height)
        mode = ["--jobs", options.jobs] if options.jobs != "0" else []
        best = {"without": [], "coco": [], "yolo": []}
        for run in range(options.runs):
            for kind, extra in (("without", []), ("coco", ["--labels", coco]),
                                ("yolo", ["--labels", yolo])):
                out = os.path.join(root, "out-%s-%d" % (kind, run))
                best[kind].append(timed(mode + COPY_OPTIONS + extra + [images, out]))
        plain = min(best["without"])
        copies = options.files * 8
        print("%d images of %dx%d, 7 objects each, --random 8 (%d copies), %s:"
              % (options.files, width, height, copies, " ".join(mode) or "one process"))
        print("  without --labels   %7.2f s" % plain)
        for kind in ("coco", "yolo"):
            seconds = min(best[kind])
            print("  --labels %-9s %7.2f s  (+%.1f%%)" % (kind, seconds,
                                                       100 * (seconds - plain) / plain))
        same = all(open(os.path.join(root, "out-without-0", name), "rb").read() ==
                   open(os.path.join(root, "out-coco-0", name), "rb").read()
                   for name in os.listdir(os.path.join(root, "out-without-0")))
        print("  copies the same with and without labels: %s" % same)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
