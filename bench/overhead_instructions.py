"""Counts the instructions of the work around the warp, per call, with Valgrind's callgrind.

    python bench/overhead_instructions.py [--calls N]

Instruction counts do not move with the load on the machine, so this is the repeatable form
of bench/rotate.py's second table: cv2 in both namespaces is replaced by a stand-in whose
warpAffine does nothing, and each side makes N calls in a child process; a run with no calls
is subtracted. NumPy's BLAS runs on one thread so that its idle threads count nothing.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = """
import sys, types
sys.path.insert(0, {here!r})
import cv2, numpy as np, swivel, rendition
stand_in = types.SimpleNamespace(getRotationMatrix2D=cv2.getRotationMatrix2D,
                                 warpAffine=lambda *args, **kwargs: None,
                                 INTER_LANCZOS4=cv2.INTER_LANCZOS4)
swivel.__dict__["cv2"] = rendition.__dict__["cv2"] = stand_in
img = np.zeros((480, 640, 3), np.uint8)
function = swivel.rotate_image if sys.argv[1] == "swivel" else rendition.rotate_image
for _ in range(int(sys.argv[2])):
    function(img, 30.0)
"""


def instructions(script, side, calls):
    with tempfile.TemporaryDirectory() as work:
        process = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={work}/out",
             sys.executable, script, side, str(calls)],
            capture_output=True, text=True, env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
    found = re.search(r"refs:\s+([\d,]+)", process.stderr)
    if process.returncode != 0 or not found:
        raise SystemExit(process.stderr)
    return int(found.group(1).replace(",", ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=20_000)
    calls = parser.parse_args().calls
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as child:
        child.write(CHILD.format(here=HERE))
    try:
        base = instructions(child.name, "swivel", 0)
        per_call = {side: (instructions(child.name, side, calls) - base) / calls
                    for side in ("swivel", "python")}
    finally:
        os.unlink(child.name)
    print("| work around the warp, 640x480 | swivel | plain Python | swivel / Python |")
    print("|---|---|---|---|")
    print(f"| instructions per call ({calls} calls) | {per_call['swivel']:,.0f} | "
          f"{per_call['python']:,.0f} | {per_call['swivel'] / per_call['python']:.3f} |")


if __name__ == "__main__":
    main()
