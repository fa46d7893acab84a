# -*- coding: utf-8 -*-
"""Times swivel.rotate_image against its plain-Python rendition and the bare warp.

    python bench/rotate.py [--rounds N] [--threads N|default] [--json PATH]

All contenders run in one process, interleaved round by round, on 32x32, 640x480 and
1920x1080 images; each time is the median over the rounds of the mean time per call, and each
ratio the median of the rounds' ratios. The second table measures the work around the warp: cv2 in both namespaces is replaced by a
stand-in whose warpAffine does nothing, so only binding, look-ups and the matrix remain.

--threads 1 runs OpenCV's warp on one thread, which takes the scheduling of OpenCV's thread
pool on a shared machine out of the comparison; the default leaves OpenCV's own choice.
Runs on Python 2.7 as well as 3.x, so that each supported host can be measured.
"""

from __future__ import division, print_function

import argparse
import json
import multiprocessing
import os
import platform
import sys
import time
import timeit

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rendition  # noqa: E402
import swivel  # noqa: E402

ANGLE = 30.0
SIZES = [(32, 32), (640, 480), (1920, 1080)]
# Python 2 has no perf_counter; timeit's default is its best wall clock there.
clock = getattr(time, "perf_counter", timeit.default_timer)


class Namespace(object):
    """A stand-in for the cv2 module: only the names rotate_image looks up."""

    def __init__(self, **names):
        self.__dict__.update(names)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


def matrix_and_size(img, angle):
    """The matrix and canvas that rotate_image hands to the warp, for the bare-warp contender."""
    captured = {}
    real = swivel.cv2

    def capture(src, matrix, size, flags):
        captured["args"] = (matrix.copy(), size)
        return real.warpAffine(src, matrix, size, flags=flags)

    swivel.__dict__["cv2"] = Namespace(
        getRotationMatrix2D=real.getRotationMatrix2D, warpAffine=capture,
        INTER_LANCZOS4=real.INTER_LANCZOS4)
    try:
        swivel.rotate_image(img, angle)
    finally:
        swivel.__dict__["cv2"] = real
    return captured["args"]


def per_call(function, calls):
    start = clock()
    for _ in range(calls):
        function()
    return (clock() - start) / calls


def interleaved(contenders, calls, rounds):
    """`contenders` is a list of (name, function), each timed once per round; every other
    round runs them in reverse, so that no contender always follows the same one. Returns
    each contender's per-round times."""
    samples = dict((name, []) for name, _ in contenders)
    for round_number in range(rounds):
        order = contenders if round_number % 2 == 0 else contenders[::-1]
        for name, function in order:
            samples[name].append(per_call(function, calls))
    return samples


def medians(samples):
    return dict((name, median(values)) for name, values in samples.items())


def paired_ratio(samples, numerator, denominator):
    """The median of the per-round ratios: a slow spell of a shared machine hits both sides of
    a round alike, where it would move one median of times and not the other."""
    return median([a / b for a, b in zip(samples[numerator], samples[denominator])])


def calls_for(width, height):
    return max(3, int(2000000 / (width * height)))


def warp_table(rounds):
    rows = []
    for width, height in SIZES:
        # RandomState rather than default_rng: NumPy 1.16, the last for Python 2, lacks it.
        img = np.random.RandomState(0).randint(0, 256, (height, width, 3)).astype(np.uint8)
        matrix, size = matrix_and_size(img, ANGLE)
        flags = cv2.INTER_LANCZOS4
        contenders = [
            ("swivel", lambda: swivel.rotate_image(img, ANGLE)),
            ("python", lambda: rendition.rotate_image(img, ANGLE)),
            ("warp", lambda: cv2.warpAffine(img, matrix, size, flags=flags)),
        ]
        samples = interleaved(contenders, calls_for(width, height), rounds)
        rows.append(("%dx%d" % (width, height), medians(samples),
                     paired_ratio(samples, "swivel", "warp")))
    return rows


def overhead_table(rounds):
    stand_in = Namespace(getRotationMatrix2D=cv2.getRotationMatrix2D,
                         warpAffine=lambda *args, **kwargs: None,
                         INTER_LANCZOS4=cv2.INTER_LANCZOS4)
    img = np.zeros((480, 640, 3), np.uint8)
    saved = swivel.__dict__["cv2"], rendition.__dict__["cv2"]
    swivel.__dict__["cv2"] = rendition.__dict__["cv2"] = stand_in
    try:
        return interleaved([
            ("swivel", lambda: swivel.rotate_image(img, ANGLE)),
            ("python", lambda: rendition.rotate_image(img, ANGLE)),
        ], 20000, rounds)
    finally:
        swivel.__dict__["cv2"], rendition.__dict__["cv2"] = saved


def threads(value):
    if value == "default":
        return None
    count = int(value)
    if count < 1:
        raise argparse.ArgumentTypeError("a thread count is 1 or more, or 'default'")
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--threads", type=threads, default=None, metavar="N|default",
                        help="OpenCV threads (cv2.setNumThreads); default: OpenCV's choice")
    parser.add_argument("--json", metavar="PATH", help="also write the figures to PATH")
    args = parser.parse_args()
    if args.threads is not None:
        cv2.setNumThreads(args.threads)
    rounds = args.rounds
    print("cv2 {}, numpy {}, python {}, {} CPUs, cv2 threads {}".format(
        cv2.__version__, np.__version__, platform.python_version(),
        multiprocessing.cpu_count(), cv2.getNumThreads()))
    print()
    print("| image | swivel | plain Python | bare warpAffine | swivel / warp |")
    print("|---|---|---|---|---|")
    figures = {"python": platform.python_version(), "numpy": np.__version__,
               "opencv": cv2.__version__, "cv2_threads": cv2.getNumThreads(),
               "rounds": rounds, "warp": {}}
    for label, times, ratio in warp_table(rounds):
        print("| {} | {:.1f} µs | {:.1f} µs | {:.1f} µs | {:.3f} |".format(
            label, times["swivel"] * 1e6, times["python"] * 1e6, times["warp"] * 1e6, ratio))
        figures["warp"][label] = dict(times, swivel_over_warp=ratio)
    samples = overhead_table(rounds)
    times, ratio = medians(samples), paired_ratio(samples, "swivel", "python")
    print()
    print("| work around the warp | swivel | plain Python | swivel / Python |")
    print("|---|---|---|---|")
    print("| 640x480, warp that does nothing | {:.2f} µs | {:.2f} µs | {:.3f} |".format(
        times["swivel"] * 1e6, times["python"] * 1e6, ratio))
    figures["around_warp"] = dict(times, swivel_over_python=ratio)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
