"""Times swivel.rotate_image against its plain-Python rendition and the bare warp.

    python bench/rotate.py [--rounds N]

All contenders run in one process, interleaved round by round, on 32x32, 640x480 and
1920x1080 images; each figure is the median over the rounds of the mean time per call. The
second table measures the work around the warp: cv2 in both namespaces is replaced by a
stand-in whose warpAffine does nothing, so only binding, look-ups and the matrix remain.
"""

import argparse
import os
import statistics
import sys
import time
import types

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rendition  # noqa: E402
import swivel  # noqa: E402

ANGLE = 30.0
SIZES = [(32, 32), (640, 480), (1920, 1080)]


def matrix_and_size(img, angle):
    """The matrix and canvas that rotate_image hands to the warp, for the bare-warp contender."""
    captured = {}
    real = swivel.cv2

    def capture(src, matrix, size, flags):
        captured["args"] = (matrix.copy(), size)
        return real.warpAffine(src, matrix, size, flags=flags)

    swivel.__dict__["cv2"] = types.SimpleNamespace(
        getRotationMatrix2D=real.getRotationMatrix2D, warpAffine=capture,
        INTER_LANCZOS4=real.INTER_LANCZOS4)
    try:
        swivel.rotate_image(img, angle)
    finally:
        swivel.__dict__["cv2"] = real
    return captured["args"]


def per_call(function, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def interleaved(contenders, calls, rounds):
    samples = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, function in contenders.items():
            samples[name].append(per_call(function, calls))
    return {name: statistics.median(values) for name, values in samples.items()}


def calls_for(width, height):
    return max(3, int(2_000_000 / (width * height)))


def warp_table(rounds):
    rows = []
    for width, height in SIZES:
        img = np.random.default_rng(0).integers(0, 256, (height, width, 3), dtype=np.uint8)
        matrix, size = matrix_and_size(img, ANGLE)
        flags = cv2.INTER_LANCZOS4
        contenders = {
            "swivel": lambda: swivel.rotate_image(img, ANGLE),
            "python": lambda: rendition.rotate_image(img, ANGLE),
            "warp": lambda: cv2.warpAffine(img, matrix, size, flags=flags),
        }
        times = interleaved(contenders, calls_for(width, height), rounds)
        rows.append((f"{width}x{height}", times))
    return rows


def overhead_table(rounds):
    stand_in = types.SimpleNamespace(getRotationMatrix2D=cv2.getRotationMatrix2D,
                                     warpAffine=lambda *args, **kwargs: None,
                                     INTER_LANCZOS4=cv2.INTER_LANCZOS4)
    img = np.zeros((480, 640, 3), np.uint8)
    saved = swivel.__dict__["cv2"], rendition.__dict__["cv2"]
    swivel.__dict__["cv2"] = rendition.__dict__["cv2"] = stand_in
    try:
        return interleaved({
            "swivel": lambda: swivel.rotate_image(img, ANGLE),
            "python": lambda: rendition.rotate_image(img, ANGLE),
        }, 20_000, rounds)
    finally:
        swivel.__dict__["cv2"], rendition.__dict__["cv2"] = saved


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    rounds = parser.parse_args().rounds
    print(f"cv2 {cv2.__version__}, numpy {np.__version__}, python {sys.version.split()[0]}, "
          f"{os.cpu_count()} CPUs, cv2 threads {cv2.getNumThreads()}")
    print()
    print("| image | swivel | plain Python | bare warpAffine | swivel / warp |")
    print("|---|---|---|---|---|")
    for label, times in warp_table(rounds):
        print(f"| {label} | {times['swivel'] * 1e6:.1f} µs | {times['python'] * 1e6:.1f} µs | "
              f"{times['warp'] * 1e6:.1f} µs | {times['swivel'] / times['warp']:.3f} |")
    times = overhead_table(rounds)
    print()
    print("| work around the warp | swivel | plain Python | swivel / Python |")
    print("|---|---|---|---|")
    print(f"| 640x480, warp that does nothing | {times['swivel'] * 1e6:.2f} µs | "
          f"{times['python'] * 1e6:.2f} µs | {times['swivel'] / times['python']:.3f} |")


if __name__ == "__main__":
    main()
