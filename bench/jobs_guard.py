"""CI's guard on `swivel --jobs auto` over small images: its throughput against the limit of
this machine's cores, measured side by side, fails below a floor.

    python bench/jobs_guard.py [--floor 0.75] [--inputs-per-core 500] [--rounds 3]

The limit is bench/scale.py's: as many single-threaded processes as the cores this process
may use, each doing the command's per-file work on its share of the same inputs (64x48 PNGs
made from the samples, step 90), started together. Each round runs the limit and the command
in turn; the ratio is the best command's inputs per second over the best limit's. A ratio
below the floor is measured once more, afresh, before it fails: a machine that others share
can slow one run by a fifth, a loss in the command stays in both attempts. A ratio, not a
time, so that CI's machine, whatever its speed, is compared with itself. Exits with status 1
when both attempts fall below the floor.
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import make_inputs  # noqa: E402
from scale import COMMAND, command_run, limit_run  # noqa: E402

STEP = 90
SIZE = (64, 48)


def attempt(inputs, work, cores, rounds):
    """(ratio, limit inputs/s, command inputs/s) of `rounds` interleaved rounds."""
    count = len(os.listdir(inputs))
    limit_best = command_best = None
    for serial in range(rounds):
        out = os.path.join(work, "limit-%d" % serial)
        os.makedirs(out)
        seconds = limit_run(inputs, out, STEP, cores)["seconds"]
        shutil.rmtree(out)
        limit_best = seconds if limit_best is None else min(limit_best, seconds)
        out = os.path.join(work, "command-%d" % serial)
        seconds = command_run([COMMAND, "--jobs", "auto", inputs, out, str(STEP)])["seconds"]
        shutil.rmtree(out)
        command_best = seconds if command_best is None else min(command_best, seconds)
    return limit_best / command_best, count / limit_best, count / command_best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floor", type=float, default=0.75)
    parser.add_argument("--inputs-per-core", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    work = tempfile.mkdtemp(prefix="swivel-guard-")
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, options.inputs_per_core * cores, size=SIZE, extension=".png")
        for number in (1, 2):
            ratio, limit, command = attempt(inputs, work, cores, options.rounds)
            print("--jobs auto at %dx%d, %d cores, attempt %d: %.0f inputs/s against the "
                  "limit's %.0f: %.2f (floor %.2f)" % (SIZE[0], SIZE[1], cores, number,
                                                       command, limit, ratio, options.floor),
                  flush=True)
            if ratio >= options.floor:
                return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("--jobs auto fell below %.2f of the limit in both attempts" % options.floor)
    return 1


if __name__ == "__main__":
    sys.exit(main())
