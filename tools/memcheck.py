"""Runs the `swivel` command under Valgrind's memcheck on two images and fails when memcheck
finds an invalid read or write, or a use of uninitialised memory, in swivel's own code.

    python tools/memcheck.py

The interpreter and the libraries have errors of their own under memcheck (NumPy's and
OpenCV's vectorised code, the interpreter's free lists); only errors with swivel's code (either
extension, the command's included) in their stack count.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

OWN_CODE = re.compile(r"\((?:host|runtime|module|rotation|driver|launcher)/[\w.]+:\d+\)|"
                      r"\b(?:host|runtime|module|rotation|driver|launcher)::|"
                      r"\(in [^)]*/(?:_swivel_engine|swivel)\.cpython-[^)]*\.so\)")
COUNTED = ("Invalid read", "Invalid write", "uninitialised", "Invalid free", "Mismatched free")


def top_frames(block, depth=4):
    return [line for line in block.splitlines() if re.search(r"==\s+(at|by) 0x", line)][:depth]


def main():
    command = shutil.which("swivel", path=os.path.dirname(sys.executable))
    work = tempfile.mkdtemp(prefix="swivel-memcheck-")
    try:
        images = os.path.join(work, "imgs")
        os.makedirs(images)
        rng = np.random.default_rng(0)
        for index in range(2):
            cv2.imwrite(os.path.join(images, f"photo{index}.png"),
                        rng.integers(0, 256, (48, 64, 3), dtype=np.uint8))
        log = os.path.join(work, "memcheck.log")
        process = subprocess.run(
            ["valgrind", "--tool=memcheck", f"--log-file={log}", "--num-callers=40",
             "--leak-check=no", command, images, os.path.join(work, "out"), "90"],
            env={**os.environ, "PYTHONMALLOC": "malloc"}, capture_output=True, text=True)
        if process.returncode != 0:
            sys.exit(f"the command failed under memcheck:\n{process.stderr}")
        written = sorted(os.listdir(os.path.join(work, "out")))
        text = open(log).read()
    finally:
        shutil.rmtree(work)
    blocks = re.split(r"\n==\d+== \n", text)
    errors = [block for block in blocks if any(kind in block for kind in COUNTED)]
    # An error is ours when our code is at its top: the faulting frame or one of its callers
    # right below it (a C API call handed a bad pointer). Every stack ends in the command's
    # own call from the interpreter, so frames further down say nothing.
    own = [block for block in errors
           if any(OWN_CODE.search(line) for line in top_frames(block))]
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", text)
    print(f"memcheck: {len(written)} files written; {summary.group(1) if summary else '?'} "
          f"errors in all, {len(own)} with swivel's code in their stack")
    for block in own:
        print(block)
    if own or len(written) != 8:
        sys.exit(1)


if __name__ == "__main__":
    main()
