"""`swivel --jobs` with the data-set options against the one-process run's own limit.

    python bench/dataset_jobs.py [--inputs-per-core 100] [--size 64x48] [--rounds 5]
        [--also NAME=COMMAND ...]

A tree of class folders (4 of them) of PNG images made from the samples, each with its mask
(a label image of the same stem) in a second tree, turned by `-r --random 8 --range -30:30
--seed 1 --fit inside --masks MASKS --masks-out MASKS_OUT`. The limit bench/scale.py uses
does none of that work (the masks, the random angles, the fit), so the limit here is the
command's own: as many one-process runs as the cores this process may use, each on a tree of
its share of the inputs, started together, their time including their start. Each round runs the limit, then
`--jobs auto` of each command on the whole tree, in turn; the ratio is the median over the
rounds of each round's command inputs per second over that round's limit. Run it under
`taskset -c 0,1` (or any set of cores): the limit's runs and the command's workers then share
the same cores.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import COMMAND, make_inputs  # noqa: E402

CLASSES = 4
OPTIONS = ["-r", "--random", "8", "--range", "-30:30", "--seed", "1", "--fit", "inside"]


def make_tree(flat, images, masks, shares):
    """The images of `flat` spread over class folders under `images` (and under each of
    `shares` trees, one share each), a mask of each under the same name in `masks` (and in
    each share's own masks' tree)."""
    names = sorted(os.listdir(flat))
    rng = np.random.RandomState(0)
    for index, name in enumerate(names):
        folder = "class%d" % (index % CLASSES)
        image = cv2.imread(os.path.join(flat, name))
        mask = rng.randint(0, 4, image.shape[:2]).astype(np.uint8) * 60
        stem = os.path.splitext(name)[0]
        share = shares[index % len(shares)]
        for tree_images, tree_masks in ((images, masks), (share + "-in", share + "-masks")):
            for base, picture, extension in ((tree_images, image, ".png"),
                                             (tree_masks, mask, ".png")):
                os.makedirs(os.path.join(base, folder), exist_ok=True)
                cv2.imwrite(os.path.join(base, folder, stem + extension), picture)


def run_command(command, images, masks, out, extra=()):
    return ([command] + list(extra) + OPTIONS +
            ["--masks", masks, "--masks-out", out + "-masks", images, out])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs-per-core", type=int, default=100)
    parser.add_argument("--size", default="64x48")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--also", action="append", default=[], metavar="NAME=COMMAND")
    options = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    size = tuple(int(n) for n in options.size.split("x"))
    commands = [("this", COMMAND)] + [tuple(also.split("=", 1)) for also in options.also]
    work = tempfile.mkdtemp(prefix="swivel-dataset-")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    try:
        flat = os.path.join(work, "flat")
        count = options.inputs_per_core * cores
        make_inputs(flat, count, size=size, extension=".png")
        images, masks = os.path.join(work, "images"), os.path.join(work, "masks")
        shares = [os.path.join(work, "share%d" % k) for k in range(cores)]
        make_tree(flat, images, masks, shares)
        ratios = dict((name, []) for name, _ in commands)
        speeds = dict((name, []) for name in ["limit"] + [name for name, _ in commands])
        for serial in range(options.rounds):
            outs = [share + "-out-%d" % serial for share in shares]
            start = time.perf_counter()
            running = [subprocess.Popen(run_command(COMMAND, share + "-in", share + "-masks",
                                                    out), stdout=subprocess.DEVNULL, env=env)
                       for share, out in zip(shares, outs)]
            if any(process.wait() for process in running):
                raise SystemExit("a limit run failed")
            limit = time.perf_counter() - start
            speeds["limit"].append(count / limit)
            for out in outs:
                shutil.rmtree(out)
                shutil.rmtree(out + "-masks")
            for name, command in commands:
                out = os.path.join(work, "%s-%d" % (name, serial))
                start = time.perf_counter()
                subprocess.run(run_command(command, images, masks, out, ["--jobs", "auto"]),
                               stdout=subprocess.DEVNULL, env=env, check=True)
                seconds = time.perf_counter() - start
                shutil.rmtree(out)
                shutil.rmtree(out + "-masks")
                ratios[name].append(limit / seconds)
                speeds[name].append(count / seconds)
        for name, _ in commands:
            print("--jobs auto (%s) %s at %s, %d cores: %.0f inputs/s against the one-process "
                  "runs' %.0f: %.2f (rounds %s)"
                  % (name, " ".join(OPTIONS + ["--masks"]), options.size, cores,
                     statistics.median(speeds[name]), statistics.median(speeds["limit"]),
                     statistics.median(ratios[name]),
                     ", ".join("%.2f" % r for r in ratios[name])), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
