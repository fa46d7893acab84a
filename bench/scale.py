"""Throughput of `swivel --jobs` and `--scheduler` against the cores' limit, by size and workers.

    python bench/scale.py [--sizes 64x48,224x224,640x480] [--workers 1,2,4,...]
        [--modes jobs,scheduler,scheduler-send,one-process] [--per-worker N,N,N] [--step S]
        [--rounds R] [--memory-inputs M] [--json build/scale.json] [--plot docs/scaling.png]

Sizes: 64x48 (PNG), 224x224 and 640x480 (JPEG), made from the bundled samples. Worker counts:
1, 2, 4, 8, ... below the number of cores this process may use (os.sched_getaffinity), and
that number. For a worker count N every run of a size rotates the same N x per-worker inputs
by every S degrees into a fresh directory. Modes:

- `jobs`: `swivel --jobs N`;
- `scheduler`: `swivel --scheduler ADDRESS` on a local Dask cluster (`dask scheduler`, and N
  `dask worker --nthreads 1 --no-nanny`, each pinned by `taskset -c K` to a core of its own),
  started before the timing and kept for every size of that N, in the command's default
  storage, in which the workers see the files;
- `scheduler-send`: the same with `--storage send`, the workers getting the bytes; skipped,
  with a note, while `swivel --help` does not offer that option;
- `one-process`: the command without options, once per size, on the inputs of the largest N.

The limit is what N cores give with no coordination at all, measured in the same run for each
size and N: N single-threaded processes started together, each doing the per-file work (read,
rotate_image at every step, boxfit.resize when the size changed, write) on its share of the
files, its time including their start. The scheduler modes, whose workers are pinned, are
compared with a limit whose processes are pinned the same way; `jobs` and `one-process` with
one whose processes are not. Each figure of inputs per second is the best of R interleaved
rounds.

The command's own CPU time is that of the command process alone (all its threads, none of its
workers): once it exits, the bench waits for it with WNOWAIT, which leaves it a zombie, and
reads utime and stime (fields 14 and 15) of its /proc/PID/stat, which a zombie still holds in
full; its children's time is in fields 16 and 17, not counted. That is exact to the clock tick
(1/SC_CLK_TCK, 10 ms on Linux), where the last of readings taken every 5 ms while it runs
misses its final milliseconds; the JSON has both. Its peak resident memory is VmHWM from
/proc/PID/status, a high-water mark of that process's own pages, read every 5 ms while it runs
(a zombie no longer has it): the last reading. The tables show the least CPU time and the
largest peak of the rounds. The memory table compares the peak at M and at M/10 inputs of
64x48 with 2 workers, one run each, to show whether the command's memory grows with the number
of inputs, beside its CPU time per input at both counts.

Prints a markdown table per size and the memory table, turns the command's CPU per input at
224x224 into the largest cluster one command can keep busy (a worker's time per input, from
the limit's processes, over the command's CPU time per input), writes every figure to the
JSON file and, with --plot, one panel per size of inputs per second against workers. Needs
Linux and taskset; Dask for the scheduler modes (skipped without it), matplotlib for --plot.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import COMMAND, make_inputs  # noqa: E402

# Name: (width, height), file extension, default inputs per worker. The defaults keep the
# whole default grid near 20 minutes on 15 cores.
SIZES = {
    "64x48": ((64, 48), ".png", 400),
    "224x224": ((224, 224), ".jpg", 60),
    "640x480": ((640, 480), ".jpg", 12),
}
MODES = ("jobs", "scheduler", "scheduler-send", "one-process")
SCHEDULER_MODES = ("scheduler", "scheduler-send")
MEMORY_SIZE = "64x48"
MEMORY_WORKERS = 2

# One file's work, as the command does it, in a process of the limit. It reports how many
# files it did and the seconds they took after its imports, a worker's time per input.
LIMIT_WORKER = r"""
import os, sys, time
import cv2
import numpy as np
import swivel
from boxfit import resize

cv2.setNumThreads(1)
out_dir, step = sys.argv[1], int(sys.argv[2])
start = time.perf_counter()
for in_file in sys.argv[3:]:
    stem = os.path.splitext(os.path.basename(in_file))[0]
    img = cv2.imread(in_file)
    h_inp, w_inp, _ = np.shape(img)
    for angle in range(0, 360, step):
        rotated = swivel.rotate_image(img, float(angle))
        if rotated.shape[:2] != (h_inp, w_inp):
            rotated, _, _ = resize(rotated, w_inp, h_inp, 1)
        if not cv2.imwrite(os.path.join(out_dir, "%s_%d.jpg" % (stem, angle)), rotated):
            sys.exit("could not write")
print(len(sys.argv) - 3, time.perf_counter() - start)
"""

SINGLE_THREADED = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1",
                       MKL_NUM_THREADS="1")
TICK = os.sysconf("SC_CLK_TCK")
SAMPLE_SECONDS = 0.005


def default_workers(cores):
    counts = []
    count = 1
    while count < cores:
        counts.append(count)
        count *= 2
    return counts + [cores]


def offers_send_storage():
    usage = subprocess.run([COMMAND, "--help"], capture_output=True, text=True).stdout
    return "--storage" in usage


def limit_run(inputs, out, step, processes, cpus=None):
    """Seconds from starting `processes` limit processes together to the end of the last (each
    on a core of `cpus` of its own when given), and a worker's seconds per input."""
    names = sorted(os.listdir(inputs))
    commands = []
    for k in range(processes):
        prefix = ["taskset", "-c", str(cpus[k])] if cpus else []
        commands.append(prefix + [sys.executable, "-c", LIMIT_WORKER, out, str(step)] +
                        [os.path.join(inputs, name) for name in names[k::processes]])
    start = time.perf_counter()
    running = [subprocess.Popen(command, stdout=subprocess.PIPE, env=SINGLE_THREADED)
               for command in commands]
    for process in running:
        process.wait()
    seconds = time.perf_counter() - start
    files = busy = 0
    for process in running:
        report = process.stdout.read().split()
        process.stdout.close()
        if process.returncode != 0:
            raise SystemExit(f"a limit process failed with status {process.returncode}")
        files += int(report[0])
        busy += float(report[1])
    return {"seconds": seconds, "worker_seconds_per_input": busy / files}


def own_cpu_seconds(pid):
    """User and system time of `pid` alone, all its threads, none of its children."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the file; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICK


def high_water_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None  # a zombie has no memory left to report


def command_run(command):
    """Wall time, own CPU time and own peak resident memory of one run of `command`."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    readings = {"cpu": 0.0, "peak_kb": 0}
    exited = threading.Event()

    def sample():
        while not exited.is_set():
            try:
                cpu = own_cpu_seconds(process.pid)
                peak = high_water_kb(process.pid)
            except (OSError, IndexError, ValueError):
                break
            if peak is None:
                break
            readings["cpu"], readings["peak_kb"] = cpu, peak
            exited.wait(SAMPLE_SECONDS)

    sampler = threading.Thread(target=sample)
    sampler.start()
    # Waiting without reaping leaves the process a zombie whose times can still be read.
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.perf_counter() - start
    cpu = own_cpu_seconds(process.pid)
    exited.set()
    sampler.join()
    if process.wait() != 0:
        raise SystemExit(f"{command} failed with status {process.returncode}")
    return {"seconds": seconds, "cpu_seconds": cpu, "cpu_seconds_last_sample": readings["cpu"],
            "peak_mb": readings["peak_kb"] / 1024}


class LocalCluster(object):
    """`dask scheduler` and single-threaded `dask worker`s on loopback, in `directory`, the
    k-th worker pinned to `cpus[k]`."""

    def __init__(self, directory, cpus):
        dask = shutil.which("dask", path=os.path.dirname(sys.executable))
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self.address = f"tcp://127.0.0.1:{port}"
        os.makedirs(directory)
        self.log = open(os.path.join(directory, "cluster.log"), "w")
        common = dict(cwd=directory, env=SINGLE_THREADED, stdout=self.log,
                      stderr=subprocess.STDOUT)
        self.processes = [subprocess.Popen(
            [dask, "scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"],
            **common)]
        self.processes += [subprocess.Popen(
            ["taskset", "-c", str(cpu), dask, "worker", self.address, "--nthreads", "1",
             "--no-nanny", "--no-dashboard", "--host", "127.0.0.1",
             "--local-directory", directory], **common)
            for cpu in cpus]
        from distributed import Client
        with Client(self.address, timeout=60) as client:
            client.wait_for_workers(len(cpus), timeout=120)

    def close(self):
        for process in reversed(self.processes):
            process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()


def linked_subset(source, directory, count):
    """`directory` holding hard links to the first `count` inputs of `source`."""
    if not os.path.isdir(directory):
        os.makedirs(directory)
        for name in sorted(os.listdir(source))[:count]:
            os.link(os.path.join(source, name), os.path.join(directory, name))
    return directory


def mode_command(mode, workers, address, inputs, out, step):
    if mode == "jobs":
        return [COMMAND, "--jobs", str(workers), inputs, out, step]
    if mode == "scheduler":
        return [COMMAND, "--scheduler", address, inputs, out, step]
    if mode == "scheduler-send":
        return [COMMAND, "--scheduler", address, "--storage", "send", inputs, out, step]
    return [COMMAND, inputs, out, step]


def parse_options(cores):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default=",".join(SIZES))
    parser.add_argument("--workers", help="worker counts, default 1, 2, 4, ... and all cores")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--per-worker", help="inputs per worker: one number, or one per size "
                        "(default %s)" % ",".join(str(v[2]) for v in SIZES.values()))
    parser.add_argument("--step", type=int, default=90)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--memory-inputs", type=int, default=20000,
                        help="inputs of the memory table's larger run; 0 leaves it out")
    parser.add_argument("--json", default=os.path.normpath(
        os.path.join(HERE, os.pardir, "build", "scale.json")))
    parser.add_argument("--plot", help="PNG file for the figure, for instance docs/scaling.png")
    options = parser.parse_args()
    options.sizes = options.sizes.split(",")
    options.modes = options.modes.split(",")
    for name in options.sizes:
        if name not in SIZES:
            parser.error(f"unknown size {name}: one of {', '.join(SIZES)}")
    for name in options.modes:
        if name not in MODES:
            parser.error(f"unknown mode {name}: one of {', '.join(MODES)}")
    options.workers = (sorted(set(int(n) for n in options.workers.split(",")))
                       if options.workers else default_workers(cores))
    if options.workers[0] < 1 or options.workers[-1] > cores:
        parser.error(f"worker counts go from 1 to the {cores} cores this process may use")
    if options.per_worker is None:
        per_worker = [SIZES[name][2] for name in options.sizes]
    else:
        per_worker = [int(n) for n in options.per_worker.split(",")]
        if len(per_worker) == 1:
            per_worker *= len(options.sizes)
        if len(per_worker) != len(options.sizes):
            parser.error("--per-worker takes one number, or one per size of --sizes")
    options.per_worker = dict(zip(options.sizes, per_worker))
    return options


def further_input_cpu(runs):
    """The command's CPU seconds for each input of the larger run beyond the smaller one."""
    small, large = runs[0], runs[-1]
    if large["inputs"] == small["inputs"]:
        return None
    return (large["cpu_seconds"] - small["cpu_seconds"]) / (large["inputs"] - small["inputs"])


def main():
    cpus = sorted(os.sched_getaffinity(0))
    options = parse_options(len(cpus))
    step = str(options.step)
    notes = []
    modes = list(options.modes)
    if any(mode in modes for mode in SCHEDULER_MODES):
        try:
            import distributed  # noqa: F401
        except ImportError:
            notes.append("Dask is not installed: no scheduler modes")
            modes = [mode for mode in modes if mode not in SCHEDULER_MODES]
    if "scheduler-send" in modes and not offers_send_storage():
        notes.append("`swivel --help` offers no `--storage`: the scheduler-send mode is left out")
        modes.remove("scheduler-send")
    for note in notes:
        print(note, flush=True)
    largest = options.workers[-1]
    memory_counts = ((options.memory_inputs // 10, options.memory_inputs)
                     if options.memory_inputs else ())

    began = time.perf_counter()
    work = tempfile.mkdtemp(prefix="swivel-scale-")
    runs = {}    # (size, mode, workers) -> list of rounds
    limits = {}  # (size, "pinned" or "unpinned", workers) -> list of rounds
    memory = []
    cluster = None
    try:
        sources = {}
        for name in set(options.sizes) | ({MEMORY_SIZE} if memory_counts else set()):
            size, extension, _ = SIZES[name]
            count = max([options.per_worker.get(name, 0) * largest] + list(memory_counts
                        if name == MEMORY_SIZE else []))
            sources[name] = os.path.join(work, f"in-{name}")
            make_inputs(sources[name], count, size=size, extension=extension)
        serial = [0]

        def fresh_out():
            serial[0] += 1
            return os.path.join(work, f"out-{serial[0]}")

        def record(table, key, figures):
            table.setdefault(key, []).append(figures)

        for workers in options.workers:
            wanted = [mode for mode in modes if mode != "one-process" or workers == largest]
            if not wanted:
                continue
            if any(mode in wanted for mode in SCHEDULER_MODES):
                cluster = LocalCluster(os.path.join(work, f"cluster-{workers}"), cpus[:workers])
            for _ in range(options.rounds):
                for name in options.sizes:
                    inputs = linked_subset(sources[name], os.path.join(
                        work, f"in-{name}-{workers}"), options.per_worker[name] * workers)
                    kinds = []
                    if "jobs" in wanted or "one-process" in wanted:
                        kinds.append(("unpinned", None))
                    if any(mode in wanted for mode in SCHEDULER_MODES):
                        kinds.append(("pinned", cpus))
                    for kind, pins in kinds:
                        out = fresh_out()
                        os.makedirs(out)
                        record(limits, (name, kind, workers),
                               limit_run(inputs, out, options.step, workers, pins))
                        shutil.rmtree(out)
                    for mode in wanted:
                        out = fresh_out()
                        address = cluster.address if cluster else None
                        record(runs, (name, mode, workers), command_run(
                            mode_command(mode, workers, address, inputs, out, step)))
                        shutil.rmtree(out)
                    print(f"{name}, {workers} workers: round done at "
                          f"{time.perf_counter() - began:.0f} s", flush=True)
            if cluster is not None:
                cluster.close()
                cluster = None

        if memory_counts:
            memory_modes = list(modes)
            if any(mode in memory_modes for mode in SCHEDULER_MODES):
                cluster = LocalCluster(os.path.join(work, "cluster-memory"),
                                       cpus[:MEMORY_WORKERS])
            for count in memory_counts:
                inputs = linked_subset(sources[MEMORY_SIZE],
                                       os.path.join(work, f"memory-{count}"), count)
                for mode in memory_modes:
                    out = fresh_out()
                    address = cluster.address if cluster else None
                    figures = command_run(mode_command(mode, MEMORY_WORKERS, address, inputs,
                                                       out, step))
                    figures.update(mode=mode, inputs=count)
                    memory.append(figures)
                    shutil.rmtree(out)
                print(f"memory, {count} inputs: done at {time.perf_counter() - began:.0f} s",
                      flush=True)
    finally:
        if cluster is not None:
            cluster.close()
        shutil.rmtree(work)

    report(options, cpus, modes, notes, runs, limits, memory)


def summary(rounds, inputs):
    best = min(rounds, key=lambda figures: figures["seconds"])
    result = {"inputs": inputs, "inputs_per_second": inputs / best["seconds"],
              "rounds": rounds}
    if "cpu_seconds" in best:
        result["command_cpu_us_per_input"] = min(
            figures["cpu_seconds"] for figures in rounds) / inputs * 1e6
        result["command_peak_mb"] = max(figures["peak_mb"] for figures in rounds)
    else:
        result["worker_seconds_per_input"] = best["worker_seconds_per_input"]
    return result


def report(options, cpus, modes, notes, runs, limits, memory):
    largest = options.workers[-1]
    rows = []
    for (name, mode, workers), rounds in sorted(runs.items()):
        row = summary(rounds, options.per_worker[name] * workers)
        kind = "pinned" if mode in SCHEDULER_MODES else "unpinned"
        limit = summary(limits[(name, kind, workers)], row["inputs"])
        row.update(size=name, mode=mode, workers=None if mode == "one-process" else workers,
                   limit_workers=workers, limit_pinned=kind == "pinned",
                   limit_inputs_per_second=limit["inputs_per_second"],
                   ratio=row["inputs_per_second"] / limit["inputs_per_second"])
        rows.append(row)
    limit_rows = []
    for (name, kind, workers), rounds in sorted(limits.items()):
        row = summary(rounds, options.per_worker[name] * workers)
        row.update(size=name, pinned=kind == "pinned", workers=workers)
        limit_rows.append(row)

    print()
    print(f"{len(cpus)} cores available; step {options.step} "
          f"({len(range(0, 360, options.step))} files written per input); best of "
          f"{options.rounds} rounds; the limit of scheduler rows has its processes pinned, "
          f"that of the other rows not; one-process against the limit of {largest}")
    order = {mode: index for index, mode in enumerate(MODES)}
    for name in options.sizes:
        print()
        kind = {".png": "PNG", ".jpg": "JPEG"}[SIZES[name][1]]
        print(f"{name} ({kind}), {options.per_worker[name]} inputs "
              f"per worker:")
        print()
        print("| mode | workers | inputs/s | limit inputs/s | ratio | command CPU µs per input "
              "| command peak MB |")
        print("|---|---|---|---|---|---|---|")
        for row in sorted((row for row in rows if row["size"] == name),
                          key=lambda row: (order[row["mode"]], row["limit_workers"])):
            print(f"| {row['mode']} | {row['workers'] or '-'} | {row['inputs_per_second']:.1f} "
                  f"| {row['limit_inputs_per_second']:.1f} | {row['ratio']:.2f} "
                  f"| {row['command_cpu_us_per_input']:.0f} | {row['command_peak_mb']:.0f} |")
    # The command's CPU time for each input beyond the smaller count: its own work per input,
    # without its start (the imports, Dask's above all), which the per-run figures include.
    marginal = {}
    if memory:
        counts = sorted(set(figures["inputs"] for figures in memory))
        print()
        print(f"The command's own figures against the number of inputs, {MEMORY_SIZE}, "
              f"{MEMORY_WORKERS} workers, one run each:")
        print()
        print("| mode | " + " | ".join(f"peak MB, {count} inputs" for count in counts) +
              " | peak growth | " +
              " | ".join(f"CPU µs per input, {count} inputs" for count in counts) +
              " | CPU µs per further input |")
        print("|---|" + "---|" * (2 * len(counts) + 2))
        for mode in modes:
            runs_of_mode = [figures for count in counts for figures in memory
                            if figures["mode"] == mode and figures["inputs"] == count]
            peaks = [figures["peak_mb"] for figures in runs_of_mode]
            further = further_input_cpu(runs_of_mode)
            marginal[mode] = further
            print(f"| {mode} | " + " | ".join(f"{peak:.1f}" for peak in peaks) +
                  f" | {peaks[-1] - peaks[0]:+.1f} MB | " +
                  " | ".join(f"{figures['cpu_seconds'] / figures['inputs'] * 1e6:.0f}"
                             for figures in runs_of_mode) +
                  (f" | {further * 1e6:.1f} |" if further is not None else " | - |"))

    feeds = []
    if "224x224" in options.sizes:
        for row in rows:
            if row["size"] != "224x224" or row["mode"] == "one-process" or \
                    row["limit_workers"] != largest:
                continue
            kind = "pinned" if row["limit_pinned"] else "unpinned"
            worker = summary(limits[("224x224", kind, largest)],
                             row["inputs"])["worker_seconds_per_input"]
            command = marginal.get(row["mode"]) or row["command_cpu_us_per_input"] / 1e6
            feeds.append({"mode": row["mode"], "worker_seconds_per_input": worker,
                          "command_cpu_seconds_per_input": command,
                          "largest_cluster": worker / command if command else None})
        if feeds:
            print()
            print("224x224, the largest cluster one command can feed (a worker's time per "
                  f"input at {largest} workers over the command's own CPU time per input, per "
                  "further input where the memory table measured it): " +
                  "; ".join(f"{feed['mode']}: {feed['worker_seconds_per_input'] * 1e3:.1f} ms "
                            f"/ {feed['command_cpu_seconds_per_input'] * 1e6:.0f} µs = "
                            + (f"{feed['largest_cluster']:.0f} workers"
                               if feed["largest_cluster"] else "no CPU time measured")
                            for feed in feeds))

    figures = {"cores": len(cpus), "cpus": cpus, "python": sys.version.split()[0],
               "step": options.step, "rounds": options.rounds,
               "per_worker": options.per_worker, "workers": options.workers,
               "modes": modes, "notes": notes, "runs": rows, "limits": limit_rows,
               "memory": memory, "cpu_seconds_per_further_input": marginal,
               "largest_cluster_224x224": feeds}
    directory = os.path.dirname(os.path.abspath(options.json))
    os.makedirs(directory, exist_ok=True)
    with open(options.json, "w") as output:
        json.dump(figures, output, indent=1)
    print()
    print(f"every figure: {options.json}")
    if options.plot:
        plot(options, rows, limit_rows, options.plot)
        print(f"figure: {options.plot}")


def plot(options, rows, limit_rows, path):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot

    figure, axes = pyplot.subplots(1, len(options.sizes), squeeze=False,
                                   figsize=(5 * len(options.sizes), 4))
    for axis, name in zip(axes[0], options.sizes):
        for pinned, label, style in ((False, "limit", "k--"), (True, "limit, pinned", "k:")):
            points = sorted((row["workers"], row["inputs_per_second"]) for row in limit_rows
                            if row["size"] == name and row["pinned"] == pinned)
            if points:
                axis.plot(*zip(*points), style, label=label)
        for mode in MODES:
            points = sorted((row["limit_workers"], row["inputs_per_second"]) for row in rows
                            if row["size"] == name and row["mode"] == mode)
            if not points:
                continue
            if mode == "one-process":
                axis.axhline(points[0][1], color="grey", linewidth=1, label=mode)
            else:
                axis.plot(*zip(*points), "o-", label=mode)
        axis.set_xscale("log", base=2)
        axis.set_xticks(options.workers)
        axis.set_xticklabels([str(n) for n in options.workers])
        axis.set_xlabel("workers")
        axis.set_ylabel("inputs per second")
        axis.set_title(f"{name}, step {options.step}")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize="small")
    figure.tight_layout()
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    figure.savefig(path, dpi=120)


if __name__ == "__main__":
    main()
