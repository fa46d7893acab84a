"""Inputs per second of the `swivel` command over moto's S3 server on loopback, against the
same images on local disk.

    python bench/object_store.py [--files N] [--step S] [--runs N] [--jobs N]

Needs the `s3` and `test` extras (s3fs, moto's server). The images are made from the bundled
samples at 640x480; every run writes to a fresh output directory or prefix, best of `--runs`.
The loopback server sets the store's pace, so the figures say what the store's round trips
cost, not how fast a real object store is.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import COMMAND, make_inputs  # noqa: E402 (the bench folder's own modules)
from store_server import BenchStore  # noqa: E402


def best_rate(arguments, env, runs, count, fresh_output):
    best = None
    for run in range(runs):
        started = time.perf_counter()
        subprocess.run([COMMAND] + arguments + [fresh_output(run)] + [STEP], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - started
        best = seconds if best is None else min(best, seconds)
    return count / best


STEP = "90"


def main():
    global STEP
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=40)
    parser.add_argument("--step", default="90")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()
    STEP = options.step
    work = tempfile.mkdtemp(prefix="swivel-store-bench-")
    try:
        images = os.path.join(work, "in")
        make_inputs(images, options.files)
        bench_store = BenchStore(images)
        env = bench_store.env
        print("%d inputs of 640x480, step %s, best of %d" % (options.files, STEP, options.runs))
        for label, parallel in (("one process", []), ("--jobs %d" % options.jobs,
                                                      ["--jobs", str(options.jobs)])):
            local = best_rate(parallel + [images], env, options.runs, options.files,
                              lambda run: os.path.join(work, "out-%s-%d" % (label, run)))
            store = best_rate(parallel + [bench_store.url("in")], env, options.runs,
                              options.files, lambda run: bench_store.url(
                                  "out-%s-%d" % (label.replace(" ", ""), run)))
            print("%-12s local disk %6.1f inputs/s   s3:// on loopback %6.1f inputs/s"
                  % (label, local, store))
        bench_store.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
