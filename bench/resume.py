"""Times `swivel --resume` against the run it resumes: a complete run over N inputs, then its
resume, which finds every copy made and reads no input; and a run killed halfway, then its
resume, which does only the missing half.

    python bench/resume.py [--files N] [--step S] [--jobs N]

The inputs are small (64x48) so that the figures show the command's own work per input (the
listing, the record, the tests of existence) rather than OpenCV's. The script checks that the
resumed folder holds the files of the complete run, byte for byte.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch import COMMAND, same_files  # noqa: E402 (the bench folder's own module)


def make_inputs(directory, count):
    os.makedirs(directory)
    rng = np.random.RandomState(0)
    for index in range(count):
        cv2.imwrite(os.path.join(directory, "p%05d.png" % index),
                    rng.randint(0, 256, (48, 64, 3)).astype(np.uint8))


def timed(arguments):
    started = time.perf_counter()
    subprocess.run([COMMAND] + arguments, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--step", default="45")
    parser.add_argument("--jobs", default=None)
    options = parser.parse_args()
    mode = ["--jobs", options.jobs] if options.jobs else []
    work = tempfile.mkdtemp(prefix="swivel-bench-resume-")
    os.environ["SWIVEL_STATE_DIR"] = os.path.join(work, "state")
    try:
        inputs, out = os.path.join(work, "in"), os.path.join(work, "out")
        make_inputs(inputs, options.files)
        first = timed(mode + [inputs, out, options.step])
        finished = timed(mode + ["--resume", inputs, out, options.step])
        print("%d inputs, step %s%s" % (options.files, options.step,
                                        " --jobs %s" % options.jobs if options.jobs else ""))
        print("  complete run:            %7.2f s" % first)
        print("  its resume (all done):   %7.2f s  (%.1f%% of the run)"
              % (finished, 100 * finished / first))
        halfway = os.path.join(work, "halfway")
        process = subprocess.Popen(["setsid", COMMAND] + mode + [inputs, halfway, options.step],
                                   stdout=subprocess.DEVNULL)
        time.sleep(first / 2)
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        resumed = timed(mode + ["--resume", inputs, halfway, options.step])
        print("  resume of a run killed after %.1f s: %7.2f s" % (first / 2, resumed))
        print("  files of the resumed run equal the complete run's: %s"
              % same_files(out, halfway))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
