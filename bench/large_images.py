"""The peak memory of `swivel --jobs auto` over large images: ten 20000x20000 PNGs (1.2 GB
each once decoded), step 45.

    python bench/large_images.py [--files N] [--side PIXELS] [--step DEGREES] [--jobs N|auto]

Samples, every 0.1 s, the memory of the command and of all of its worker processes (their
proportional set sizes), and prints the peak of their sum, the run's time, and the memory available when it began.
The workers share a budget of half of that memory (`_swivel_command/memory.py`), so the peak
stays near one image's need however many workers run.
"""

from __future__ import print_function

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

COMMAND = shutil.which("swivel", path=os.path.dirname(sys.executable))


def make_inputs(directory, count, side):
    """One drawn image (a disc on black, small on disk), copied `count` times."""
    os.makedirs(directory)
    image = np.zeros((side, side, 3), np.uint8)
    cv2.circle(image, (side // 2, side // 3), side // 4, (40, 200, 90), -1)
    first = os.path.join(directory, "large00.png")
    cv2.imwrite(first, image)
    del image
    for k in range(1, count):
        shutil.copyfile(first, os.path.join(directory, "large%02d.png" % k))


def resident_bytes(pids):
    """The proportional set size of the processes together: a page that forked workers share
    with the command counts once, split between them."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as status:
                for line in status:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except (IOError, OSError):
            pass
    return total


def family(pid):
    """`pid` and the processes whose parent it is."""
    found = [pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (IOError, OSError, IndexError):
                pass
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=10)
    parser.add_argument("--side", type=int, default=20000)
    parser.add_argument("--step", default="45")
    parser.add_argument("--jobs", default="auto")
    options = parser.parse_args()
    from _swivel_command.memory import available_bytes
    work = tempfile.mkdtemp(prefix="swivel-large-")
    try:
        images = os.path.join(work, "in")
        make_inputs(images, options.files, options.side)
        available = available_bytes()
        started = time.time()
        process = subprocess.Popen([COMMAND, "--jobs", options.jobs, images,
                                    os.path.join(work, "out"), options.step],
                                   stdout=subprocess.DEVNULL)
        peak = 0
        while process.poll() is None:
            peak = max(peak, resident_bytes(family(process.pid)))
            time.sleep(0.1)
        seconds = time.time() - started
        written = len(os.listdir(os.path.join(work, "out")))
        print("%d x %dx%d PNG, step %s, --jobs %s: status %d, %d files, %.0f s" % (
            options.files, options.side, options.side, options.step, options.jobs,
            process.returncode, written, seconds))
        print("peak memory of the command and its workers (PSS): %.2f GB" % (peak / 1e9))
        if available is not None:
            print("memory available at the start: %.2f GB (the workers' budget: half)"
                  % (available / 1e9))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
