"""Soak: resident memory over many calls and over a long batch must stay flat.

    python bench/soak.py [--calls N] [--files N]

It first makes N calls of swivel.rotate_image in this process (one in ten fails: a missing
argument, a bad keyword, a shape that does not unpack, an angle that is no number), and reads
the resident set size after the warm-up, at the middle and at the end. Then it runs the
`swivel` command over a directory of N files and reads its resident set size when the first,
the middle and the last file's lines appear. Both must stay within 5%.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

import swivel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch import COMMAND, make_inputs  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes(pid="self"):
    with open(f"/proc/{pid}/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


class Shaped:
    shape = (5,)


def soak_calls(count):
    img = np.random.default_rng(0).integers(0, 256, (24, 32, 3), dtype=np.uint8)
    failing = [
        lambda: swivel.rotate_image(img),
        lambda: swivel.rotate_image(img, 10, bogus=1),
        lambda: swivel.rotate_image(Shaped(), 10),
        lambda: swivel.rotate_image(img, "ten"),
    ]
    failures = 0
    readings = {}
    warm_up = count // 20  # the start is read once the caches of the first calls are filled
    for index in range(count):
        if index == warm_up:
            readings["start"] = resident_bytes()
        elif index == count // 2:
            readings["middle"] = resident_bytes()
        if index % 10 == 9:
            try:
                failing[index % len(failing)]()
            except (TypeError, ValueError):
                failures += 1
        else:
            swivel.rotate_image(img, float(index % 360), index % 3 == 0, 1.0)
    readings["end"] = resident_bytes()
    return readings, failures


def soak_batch(files):
    work = tempfile.mkdtemp(prefix="swivel-soak-")
    try:
        images = os.path.join(work, "in")
        make_inputs(images, files, size=(160, 120))
        marks = {1: "start", files // 2: "middle", files: "end"}
        readings = {}
        process = subprocess.Popen([COMMAND, images, os.path.join(work, "out"), "90"],
                                   stdout=subprocess.PIPE, text=True)
        for line in process.stdout:
            position = int(line.split("/", 1)[0])
            if position in marks and marks[position] not in readings:
                readings[marks[position]] = resident_bytes(process.pid)
        if process.wait() != 0:
            raise SystemExit("the batch failed")
        written = len(os.listdir(os.path.join(work, "out")))
    finally:
        shutil.rmtree(work)
    return readings, written


def report(label, readings):
    start = readings["start"]
    growth = max(readings.values()) / start - 1
    print(f"| {label} | {start / 2**20:.1f} MB | {readings['middle'] / 2**20:.1f} MB | "
          f"{readings['end'] / 2**20:.1f} MB | {growth * 100:+.1f}% |")
    return growth


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=200_000)
    parser.add_argument("--files", type=int, default=200)
    options = parser.parse_args()
    cv2.setNumThreads(1)  # tiny images: the thread pool would only add waiting
    calls, failures = soak_calls(options.calls)
    batch, written = soak_batch(options.files)
    print(f"{options.calls} calls ({failures} failing); a batch of {options.files} files "
          f"({written} written)")
    print()
    print("| soak | start | middle | end | growth |")
    print("|---|---|---|---|---|")
    worst = max(report("rotate_image calls", calls), report("swivel command", batch))
    if worst > 0.05:
        raise SystemExit(f"resident memory grew by {worst * 100:.1f}%")


if __name__ == "__main__":
    main()
