"""Files per second of the pool example with 1, 2 and all cores, against the `swivel` command.

    python bench/scale.py [--files N] [--step S]

All runs rotate the same N 640x480 photographs by every S degrees into a fresh directory;
each pool run includes starting its workers. Each worker sizes OpenCV's thread pool to its
share of the cores (cores // workers), so that the workers and their threads do not
oversubscribe the machine; the command uses OpenCV's default.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "examples"))
sys.path.insert(0, HERE)
import pool_batch  # noqa: E402
from batch import COMMAND, make_inputs  # noqa: E402


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--step", type=int, default=30)
    options = parser.parse_args()
    cores = pool_batch.available_cores()
    work = tempfile.mkdtemp(prefix="swivel-scale-")
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, options.files)
        rows = []
        elapsed = timed(lambda: subprocess.run(
            [COMMAND, inputs, os.path.join(work, "command"), str(options.step)],
            check=True, stdout=subprocess.DEVNULL))
        rows.append(("`swivel` command", 1, cv2.getNumThreads(), elapsed))
        for workers in sorted({1, 2, cores}):
            out = os.path.join(work, f"pool-{workers}")
            elapsed = timed(lambda: pool_batch.run(inputs, out, options.step, workers,
                                                   progress=False))
            rows.append((f"pool example, {workers} worker{'s' if workers > 1 else ''}",
                         workers, max(1, cores // workers), elapsed))
    finally:
        shutil.rmtree(work)
    baseline = options.files / rows[0][3]
    print(f"{cores} cores available; {options.files} inputs of 640x480, step {options.step} "
          f"({options.files * len(range(0, 360, options.step))} files written per run)")
    print()
    print("| run | processes | OpenCV threads each | inputs per second | speed-up |")
    print("|---|---|---|---|---|")
    for label, processes, threads, elapsed in rows:
        rate = options.files / elapsed
        print(f"| {label} | {processes} | {threads} | {rate:.1f} | {rate / baseline:.2f} |")


if __name__ == "__main__":
    main()
