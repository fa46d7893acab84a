"""CI's guard on `swivel --jobs auto` over small images: its throughput against the limit of
this machine's cores, measured side by side, fails below a floor.

    python bench/jobs_guard.py [--floor 0.75] [--inputs-per-core 500] [--rounds 3]
        [--size 64x48] [--step 90] [--attempts 2] [--also NAME=COMMAND ...] [--options ...]

The limit is bench/scale.py's: as many single-threaded processes as the cores this process
may use, each doing the command's per-file work on its share of the same inputs (64x48 PNGs
made from the samples, step 90; 224x224 and 640x480 are JPEGs), started together. Each round
runs the limit and the command in turn; the ratio is the median over the rounds of each
round's command inputs per second over that round's limit. A ratio below the floor is
measured once more, afresh, before it fails: a machine that others share can slow one run by
a fifth, a loss in the command stays in every attempt. A ratio, not a time, so that CI's
machine, whatever its speed, is compared with itself. Exits with status 1 when every attempt
falls below the floor. Beside each ratio: the limit's CPU time over the command's (its workers'
included), which a machine that others load leaves near its quiet value.

Run it under `taskset -c 0,1` (or any set of cores): the limit's processes and the command's
workers then share the same cores. `--also before=/path/to/other/swivel` measures another
build's command in the same rounds, after this one's, for a before-and-after table; the floor
applies to this tree's command alone. `--options` passes further options to every command
(the limit does not follow them).
"""

import argparse
import os
import resource
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import make_inputs  # noqa: E402
from scale import COMMAND, SIZES, command_run, limit_run  # noqa: E402


def children_cpu():
    """The CPU seconds of every process this one has waited for so far, theirs included."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def attempt(inputs, work, cores, rounds, step, commands, options):
    """{name: [ratio of each round]}, {name: [inputs/s of each round]}, the limit's under
    "limit", and {name: [the limit's CPU over the command's, each round]}, of `rounds`
    interleaved rounds. The CPU ratio is the one a loaded machine leaves readable: it counts
    the work, not the waits for cores that others hold."""
    count = len(os.listdir(inputs))
    ratios = dict((name, []) for name, _ in commands)
    cpu_ratios = dict((name, []) for name, _ in commands)
    speeds = dict((name, []) for name in ["limit"] + [name for name, _ in commands])
    for serial in range(rounds):
        out = os.path.join(work, "limit-%d" % serial)
        os.makedirs(out)
        before = children_cpu()
        limit = limit_run(inputs, out, step, cores)["seconds"]
        limit_cpu = children_cpu() - before
        shutil.rmtree(out)
        speeds["limit"].append(count / limit)
        for name, command in commands:
            out = os.path.join(work, "%s-%d" % (name, serial))
            before = children_cpu()
            seconds = command_run([command, "--jobs", "auto"] + options +
                                  [inputs, out, str(step)])["seconds"]
            cpu_ratios[name].append(limit_cpu / (children_cpu() - before))
            shutil.rmtree(out)
            ratios[name].append(limit / seconds)
            speeds[name].append(count / seconds)
    return ratios, speeds, cpu_ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floor", type=float, default=0.75)
    parser.add_argument("--inputs-per-core", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--attempts", type=int, default=2)
    parser.add_argument("--size", default="64x48", choices=sorted(SIZES))
    parser.add_argument("--step", type=int, default=90)
    parser.add_argument("--also", action="append", default=[], metavar="NAME=COMMAND")
    parser.add_argument("--options", nargs=argparse.REMAINDER, default=[])
    options = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    size, extension, _ = SIZES[options.size]
    commands = [("this", COMMAND)] + [tuple(also.split("=", 1)) for also in options.also]
    work = tempfile.mkdtemp(prefix="swivel-guard-")
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, options.inputs_per_core * cores, size=size, extension=extension)
        for number in range(1, options.attempts + 1):
            ratios, speeds, cpu_ratios = attempt(inputs, work, cores, options.rounds, options.step,
                                     commands, options.options)
            ratio = statistics.median(ratios["this"])
            for name, _ in commands:
                print("--jobs auto (%s) at %s, step %d, %d cores, attempt %d: %.0f inputs/s "
                      "against the limit's %.0f: %.2f (rounds %s); the limit's CPU time over "
                      "its: %.2f"
                      % (name, options.size, options.step, cores, number,
                         statistics.median(speeds[name]), statistics.median(speeds["limit"]),
                         statistics.median(ratios[name]),
                         ", ".join("%.2f" % r for r in ratios[name]),
                         statistics.median(cpu_ratios[name])), flush=True)
            if ratio >= options.floor:
                return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("--jobs auto fell below %.2f of the limit in every attempt" % options.floor)
    return 1


if __name__ == "__main__":
    sys.exit(main())
