"""Inputs per second of `swivel --jobs` and `swivel --scheduler` against the machine's limit.

    python bench/scale.py [--per-core N] [--step S] [--rounds R]

Every run rotates the same N inputs per core (640x480 photographs) by every S degrees into a
fresh directory. The limit is what the cores give with no coordination at all: as many
single-threaded processes as cores (or as the compared run has), started together, each doing
the per-file work (read, rotate_image at every step, boxfit.resize, write) on its share of the
files; its time includes starting them, as the command's includes its own start. Compared:

- the one-process command, against the limit on every core;
- `--jobs auto`, against the same limit;
- `--scheduler` on a local cluster of 2 single-threaded Dask workers (started before the
  timing, from Dask's own commands), against the limit of 2 processes;
- `--jobs auto` under `taskset -c 0,1`, against the limit of 2 processes under the same mask.

Each is the best of R interleaved rounds. Then the peak resident memory of `--jobs auto`
(the command and its workers together, sampled every 10 ms) for two file counts. Needs Linux,
taskset, and Dask for the cluster row (skipped without it).
"""

import argparse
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

# One file's work, as the command does it, in a process of the limit.
LIMIT_WORKER = r"""
import os, sys
import cv2
import numpy as np
import swivel
from boxfit import resize

cv2.setNumThreads(1)
out_dir, step = sys.argv[1], int(sys.argv[2])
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
"""

SINGLE_THREADED = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1",
                       MKL_NUM_THREADS="1")


def available_cores():
    return len(os.sched_getaffinity(0))


def wall_time(commands, env=None):
    """Seconds from starting every command together to the end of the last."""
    start = time.perf_counter()
    processes = [subprocess.Popen(command, stdout=subprocess.DEVNULL, env=env)
                 for command in commands]
    for process in processes:
        if process.wait() != 0:
            raise SystemExit(f"{process.args[:3]} failed with status {process.returncode}")
    return time.perf_counter() - start


def limit_commands(inputs, out, step, processes, mask=None):
    names = sorted(os.listdir(inputs))
    prefix = ["taskset", "-c", mask] if mask else []
    return [prefix + [sys.executable, "-c", LIMIT_WORKER, out, str(step)] +
            [os.path.join(inputs, name) for name in names[k::processes]]
            for k in range(processes)]


def tree_rss_kb(root):
    """Resident memory of `root` and every process below it, in kB."""
    parents = {}
    rss = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/statm") as statm:
                pages = int(statm.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
        parents[int(entry)] = int(fields[1])
        rss[int(entry)] = pages * os.sysconf("SC_PAGE_SIZE") // 1024
    members, grown = {root}, True
    while grown:
        below = {pid for pid, parent in parents.items() if parent in members} - members
        grown = bool(below)
        members |= below
    return sum(rss.get(pid, 0) for pid in members)


def peak_tree_rss_mb(command):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    peak = [0]

    def sample():
        while process.poll() is None:
            peak[0] = max(peak[0], tree_rss_kb(process.pid))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    process.wait()
    sampler.join()
    if process.returncode != 0:
        raise SystemExit(f"{command} failed with status {process.returncode}")
    return peak[0] / 1024


class LocalCluster(object):
    """`dask scheduler` and single-threaded `dask worker`s on loopback, in `directory`."""

    def __init__(self, directory, workers):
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
            [dask, "worker", self.address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
             "--host", "127.0.0.1", "--local-directory", directory], **common)
            for _ in range(workers)]
        from distributed import Client
        with Client(self.address, timeout=60) as client:
            client.wait_for_workers(workers, timeout=120)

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-core", type=int, default=8)
    parser.add_argument("--step", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    cores = available_cores()
    files = options.per_core * cores
    step = str(options.step)
    work = tempfile.mkdtemp(prefix="swivel-scale-")
    cluster = None
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, files)
        try:
            import distributed  # noqa: F401
            cluster = LocalCluster(os.path.join(work, "cluster"), 2)
        except ImportError:
            print("Dask is not installed: no --scheduler row")
        runs = {
            "limit, all cores": lambda out: limit_commands(inputs, out, options.step, cores),
            "command": lambda out: [[COMMAND, inputs, out, step]],
            "--jobs auto": lambda out: [[COMMAND, "--jobs", "auto", inputs, out, step]],
            "limit, 2 processes": lambda out: limit_commands(inputs, out, options.step, 2),
            "limit, 2 processes on cores 0,1": lambda out: limit_commands(
                inputs, out, options.step, 2, mask="0,1"),
            "--jobs auto on cores 0,1": lambda out: [
                ["taskset", "-c", "0,1", COMMAND, "--jobs", "auto", inputs, out, step]],
        }
        if cluster is not None:
            runs["--scheduler, 2 workers"] = lambda out: [
                [COMMAND, "--scheduler", cluster.address, inputs, out, step]]
        best = dict((name, float("inf")) for name in runs)
        for round_ in range(options.rounds):
            for index, (name, commands) in enumerate(runs.items()):
                out = os.path.join(work, f"out-{round_}-{index}")
                os.makedirs(out)
                env = SINGLE_THREADED if name.startswith("limit") else None
                best[name] = min(best[name], wall_time(commands(out), env=env))
                shutil.rmtree(out)
        memory = []
        for count in (cores, files):
            subset = os.path.join(work, f"memory-in-{count}")
            os.makedirs(subset)
            for name in sorted(os.listdir(inputs))[:count]:
                os.link(os.path.join(inputs, name), os.path.join(subset, name))
            out = os.path.join(work, f"memory-out-{count}")
            memory.append((count, peak_tree_rss_mb(
                [COMMAND, "--jobs", "auto", subset, out, step])))
    finally:
        if cluster is not None:
            cluster.close()
        shutil.rmtree(work)

    def rate(name):
        return files / best[name]

    print(f"{cores} cores available; {files} inputs of 640x480, step {options.step} "
          f"({files * len(range(0, 360, options.step))} files written per run); "
          f"best of {options.rounds} rounds")
    print()
    print("| run | inputs per second | limit | ratio to the limit | goal |")
    print("|---|---|---|---|---|")
    rows = [("one-process command", "command", "limit, all cores", None),
            ("`--jobs auto`", "--jobs auto", "limit, all cores", 0.85),
            ("`--scheduler`, 2 single-threaded workers", "--scheduler, 2 workers",
             "limit, 2 processes", 0.75),
            ("`taskset -c 0,1 swivel --jobs auto`", "--jobs auto on cores 0,1",
             "limit, 2 processes on cores 0,1", 0.85)]
    for label, name, limit, goal in rows:
        if name not in best:
            continue
        ratio = rate(name) / rate(limit)
        verdict = "" if goal is None else f"≥ {goal:.2f}: {'met' if ratio >= goal else 'missed'}"
        print(f"| {label} | {rate(name):.1f} | {rate(limit):.1f} ({limit}) | {ratio:.2f} | "
              f"{verdict} |")
    print()
    print("| `--jobs auto`, inputs | peak resident memory, command and workers |")
    print("|---|---|")
    for count, megabytes in memory:
        print(f"| {count} | {megabytes:.0f} MB |")


if __name__ == "__main__":
    main()
