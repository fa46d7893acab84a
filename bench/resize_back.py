"""boxfit's own shrink by area against cv2.resize's, side by side in one run: the call, the resize back, the batch.

    python bench/resize_back.py [--rounds N] [--files N] [--skip-batch]

1. The shrink alone, on one OpenCV thread (cv2.setNumThreads(1), as every worker of the
   command runs it): the library's `boxfit._area.shrink` against the bare
   `cv2.resize(..., INTER_AREA)` it replaces, on the canvases that `rotate_image` makes for
   3-channel images of 640x480 and 224x224 at the batch's steps of 30 degrees, shrunk to the
   letterbox's content size; interleaved rounds, the median of the per-round ratios.
2. The resize back as the batch makes it, `boxfit.resize(canvas, w, h, 1)` (the zero canvas,
   the placement, the shrink), with the library and with OpenCV's call (`SWIVEL_RESIZE=opencv`'s
   choice, made by swapping boxfit's chooser), one OpenCV thread, then OpenCV's default threads.
3. The batch, `swivel IN OUT 30` on 640x480 JPEG photographs, in one process and with
   `--jobs auto`, with the library and with SWIVEL_RESIZE=opencv, interleaved runs, best of the
   rounds; every output file of the runs with the library is compared with SWIVEL_RESIZE=opencv's,
   byte for byte.
"""

from __future__ import division, print_function

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import boxfit  # noqa: E402
from batch import same_files  # noqa: E402
from own_warp import command, make_inputs, timed  # noqa: E402
from rotate import interleaved, median, paired_ratio  # noqa: E402
import swivel  # noqa: E402

STEP = "30"


def canvases():
    """(input width, height, canvas width, height, angle) of every step of 30 degrees whose
    canvas differs from the input's size, once per canvas size."""
    found = []
    seen = set()
    for width, height in ((640, 480), (224, 224)):
        img = np.zeros((height, width, 3), np.uint8)
        for angle in range(0, 360, 30):
            canvas_height, canvas_width = swivel.rotate_image(img, angle).shape[:2]
            key = (width, height, canvas_width, canvas_height)
            if (canvas_width, canvas_height) != (width, height) and key not in seen:
                seen.add(key)
                found.append(key + (angle,))
    return found


def calls_for(width, height):
    return max(3, int(3000000 / (width * height)))


def opencv_chooser():
    """A chooser that has decided for OpenCV's call, as SWIVEL_RESIZE=opencv makes it."""
    chooser = boxfit._AreaKernel(boxfit._area._folder)
    chooser.path, chooser.reason = "opencv", "bench"
    return chooser


def with_chooser(chooser, function):
    def call():
        boxfit._area = chooser
        return function()
    return call


def shrink_table(rounds):
    rows = []
    for width, height, canvas_width, canvas_height, angle in canvases():
        img = np.random.RandomState(angle).randint(0, 256, (canvas_height, canvas_width, 3)).astype(np.uint8)
        content_width, content_height, _, _ = boxfit.placement(canvas_width, canvas_height, width, height)
        expected = cv2.resize(img, (content_width, content_height), interpolation=cv2.INTER_AREA)
        made = boxfit._area.shrink(img, content_width, content_height)
        assert made is not None and np.array_equal(made, expected), "the library was not taken or differed"
        contenders = [
            ("own", lambda: boxfit._area.shrink(img, content_width, content_height)),
            ("opencv", lambda: cv2.resize(img, (content_width, content_height), interpolation=cv2.INTER_AREA)),
        ]
        samples = interleaved(contenders, calls_for(canvas_width, canvas_height), rounds)
        rows.append(("%dx%d at %d: %dx%d to %dx%d" % (width, height, angle, canvas_width, canvas_height,
                                                       content_width, content_height),
                     median(samples["own"]), median(samples["opencv"]), paired_ratio(samples, "own", "opencv")))
    return rows


def resize_back_table(rounds):
    own = boxfit._area
    opencv = opencv_chooser()
    rows = []
    try:
        for width, height, canvas_width, canvas_height, angle in canvases():
            img = np.random.RandomState(angle).randint(0, 256, (canvas_height, canvas_width, 3)).astype(np.uint8)
            contenders = [
                ("own", with_chooser(own, lambda: boxfit.resize(img, width, height, 1))),
                ("opencv", with_chooser(opencv, lambda: boxfit.resize(img, width, height, 1))),
            ]
            samples = interleaved(contenders, calls_for(canvas_width, canvas_height), rounds)
            rows.append(("%dx%d at %d" % (width, height, angle), median(samples["own"]),
                         median(samples["opencv"]), paired_ratio(samples, "own", "opencv")))
    finally:
        boxfit._area = own
    return rows


def batch_table(files, rounds):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    env.pop("SWIVEL_RESIZE", None)
    today = dict(env, SWIVEL_RESIZE="opencv")
    work = tempfile.mkdtemp(prefix="swivel-resize-back-")
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, files)
        runs = {}
        identical = True
        for round_number in range(rounds):
            kinds = [("one process", [], env), ("one process, SWIVEL_RESIZE=opencv", [], today),
                     ("jobs", ["--jobs", "auto"], env), ("jobs, SWIVEL_RESIZE=opencv", ["--jobs", "auto"], today)]
            if round_number % 2:
                kinds.reverse()
            outputs = {}
            for name, arguments, run_env in kinds:
                out = os.path.join(work, "out-%d-%d" % (round_number, len(outputs)))
                runs.setdefault(name, []).append(timed([command()] + arguments + [inputs, out, STEP], run_env))
                outputs[name] = out
            reference = outputs["one process, SWIVEL_RESIZE=opencv"]
            identical = identical and all(same_files(path, reference) for path in outputs.values())
            for path in outputs.values():
                shutil.rmtree(path)
        return dict((name, min(seconds)) for name, seconds in runs.items()), identical
    finally:
        shutil.rmtree(work)


def print_rows(title, rows):
    print("\n" + title)
    print("| case | own | OpenCV | own / OpenCV |")
    print("|---|---|---|---|")
    for name, own, opencv, ratio in rows:
        print("| {} | {:.0f} us | {:.0f} us | {:.3f} |".format(name, own * 1e6, opencv * 1e6, ratio))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--files", type=int, default=40)
    parser.add_argument("--skip-batch", action="store_true")
    options = parser.parse_args()
    boxfit.resize(np.zeros((20, 30, 3), np.uint8), 10, 10, 1)
    print("OpenCV {}, NumPy {}, boxfit's shrink: {} ({})".format(
        cv2.__version__, np.__version__, boxfit._area.path, boxfit._area.reason))
    if boxfit._area.path != "avx2":
        raise SystemExit("the library does not run here")
    default_threads = cv2.getNumThreads()
    cv2.setNumThreads(1)
    print_rows("The shrink alone, one OpenCV thread, median of %d rounds" % options.rounds,
               shrink_table(options.rounds))
    print_rows("boxfit.resize(canvas, w, h, 1), one OpenCV thread", resize_back_table(options.rounds))
    cv2.setNumThreads(default_threads)
    print_rows("boxfit.resize(canvas, w, h, 1), OpenCV's default %d threads" % default_threads,
               resize_back_table(options.rounds))
    if options.skip_batch:
        return
    rounds = max(3, options.rounds // 5)
    best, identical = batch_table(options.files, rounds)
    print("\nThe batch: swivel IN OUT {} on {} photographs of 640x480, best of {} rounds, {} cores".format(
        STEP, options.files, rounds, len(os.sched_getaffinity(0))))
    print("| run | seconds | with the library / SWIVEL_RESIZE=opencv |")
    print("|---|---|---|")
    for name in ("one process", "jobs"):
        print("| {} | {:.3f} | {:.3f} |".format(name, best[name], best[name] / best[name + ", SWIVEL_RESIZE=opencv"]))
        print("| {}, SWIVEL_RESIZE=opencv | {:.3f} | |".format(name, best[name + ", SWIVEL_RESIZE=opencv"]))
    print("\nevery file byte for byte SWIVEL_RESIZE=opencv's: {}".format(identical))


if __name__ == "__main__":
    main()
