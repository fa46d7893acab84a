"""Counts the instructions of the work around the warp, per call, with Valgrind's callgrind.

    python bench/overhead_instructions.py [--calls N]

Instruction counts do not move with the load on the machine, so this is the repeatable form
of bench/rotate.py's second table: cv2 in both namespaces is replaced by a stand-in whose
warpAffine does nothing, and each side makes N calls in a child process; a run with no calls
is subtracted. NumPy's BLAS runs on one thread so that its idle threads count nothing. Runs on
Python 2.7 as well as 3.x, so that each supported host can be counted.
"""

from __future__ import division, print_function

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = """
import sys
sys.path.insert(0, {here!r})
import cv2, numpy as np, swivel, rendition
class StandIn(object):
    getRotationMatrix2D = staticmethod(cv2.getRotationMatrix2D)
    warpAffine = staticmethod(lambda *args, **kwargs: None)
    INTER_LANCZOS4 = cv2.INTER_LANCZOS4
stand_in = StandIn()
swivel.__dict__["cv2"] = rendition.__dict__["cv2"] = stand_in
img = np.zeros((480, 640, 3), np.uint8)
function = swivel.rotate_image if sys.argv[1] == "swivel" else rendition.rotate_image
for _ in range(int(sys.argv[2])):
    function(img, 30.0)
"""


def instructions(script, side, calls):
    work = tempfile.mkdtemp()
    try:
        # A fixed hash seed: string hashes decide how many probes a dict lookup takes.
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONHASHSEED="0")
        process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file={}/out".format(work),
             sys.executable, script, side, str(calls)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env)
        _, stderr = process.communicate()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    found = re.search(r"refs:\s+([\d,]+)", stderr)
    if process.returncode != 0 or not found:
        raise SystemExit(stderr)
    return int(found.group(1).replace(",", ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=20000)
    calls = parser.parse_args().calls
    descriptor, child = tempfile.mkstemp(suffix=".py")
    with os.fdopen(descriptor, "w") as script:
        script.write(CHILD.format(here=HERE))
    try:
        base = instructions(child, "swivel", 0)
        per_call = dict((side, (instructions(child, side, calls) - base) / calls)
                        for side in ("swivel", "python"))
    finally:
        os.unlink(child)
    print("| work around the warp, 640x480 | swivel | plain Python | swivel / Python |")
    print("|---|---|---|---|")
    print("| instructions per call ({} calls) | {:,.0f} | {:,.0f} | {:.3f} |".format(
        calls, per_call["swivel"], per_call["python"], per_call["swivel"] / per_call["python"]))


if __name__ == "__main__":
    main()
