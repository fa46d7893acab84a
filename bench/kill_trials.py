"""Kill trials of the batch: in every mode, runs killed with SIGKILL at a random moment (the
command, or one of its workers), then counted: copies cut off under a final name, inputs no
longer whole under one of their two names, processes of the run left behind.

    python bench/kill_trials.py [--trials N] [--modes one-process,jobs,...] [--seed N]

Modes: one-process, jobs (--jobs 3), dask (--scheduler, the workers share the files),
dask-send (--storage send), s3 and s3-jobs (moto's S3 server on loopback). Even trials run in
place, odd ones into an output directory; in the `jobs` mode odd trials kill a worker instead
of the command. Prints a Markdown table, as docs/reliability.md shows it. Dask and moto are
needed for their modes (`pip install ".[test,dask,s3]"`); a mode that cannot run is skipped.
"""

from __future__ import division, print_function

import argparse
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests"))

from support.ends import JPEG_END, PARTIAL_PREFIX, alive, children, cut_off_copies  # noqa: E402
from support.files import write_images  # noqa: E402
from support.processes import COMMAND  # noqa: E402

NAMES = ["p%02d.png" % k for k in range(8)]
SIZE = (240, 320)
STEP = "5"
MODES = ["one-process", "jobs", "dask", "dask-send", "s3", "s3-jobs"]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def local_trial(work, options, in_place, kill_worker, rng):
    images = write_images(os.path.join(work, "in"), NAMES, size=SIZE)
    inputs = dict((name, digest(open(os.path.join(images, name), "rb").read()))
                  for name in NAMES)
    out = images if in_place else os.path.join(work, "out")
    process = subprocess.Popen([COMMAND] + options + [images] + ([] if in_place else [out]) +
                               [STEP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(rng.uniform(0.5, 3.0))
    family = children(process.pid)
    target = rng.choice(family) if kill_worker and family else process.pid
    try:
        os.kill(target, signal.SIGKILL)
    except OSError:
        pass
    if target != process.pid:  # the command ends the run itself, and is waited for
        process.wait()
    else:
        process.wait()
    time.sleep(1)
    left = sum(1 for pid in family if alive(pid))
    hand_overs = [os.path.splitext(name)[0] + "_0.jpg" for name in NAMES] if in_place else []
    cut = len(cut_off_copies(out, hand_overs)) if os.path.isdir(out) else 0
    lost = 0
    for name, value in inputs.items():
        found = [os.path.join(images, n) for n in (name, os.path.splitext(name)[0] + "_0.jpg")]
        if not any(os.path.exists(p) and digest(open(p, "rb").read()) == value for p in found):
            lost += 1
    return cut, lost, left


def store_trial(work, store, env, options, in_place, rng):
    images = write_images(os.path.join(work, "in"), NAMES, size=SIZE)
    prefix = "t%d" % int(time.time() * 1e6)
    store.upload(images, prefix + "/in")
    inputs = dict((name, digest(open(os.path.join(images, name), "rb").read()))
                  for name in NAMES)
    out = [] if in_place else [store.url(prefix + "/out")]
    process = subprocess.Popen([COMMAND] + options + [store.url(prefix + "/in")] + out +
                               [STEP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=env)
    time.sleep(rng.uniform(1.0, 4.0))
    family = children(process.pid)
    os.kill(process.pid, signal.SIGKILL)
    process.wait()
    time.sleep(1)
    left = sum(1 for pid in family if alive(pid))
    objects = store.objects(prefix + "/in")
    written = objects if in_place else store.objects(prefix + "/out")
    hand_overs = set(os.path.splitext(name)[0] + "_0.jpg" for name in NAMES) if in_place else ()
    cut = sum(1 for name, data in written.items()
              if name.endswith(".jpg") and not name.startswith(PARTIAL_PREFIX) and
              name not in hand_overs and not data.endswith(JPEG_END))
    lost = sum(1 for name, value in inputs.items()
               if not any(digest(objects.get(n, b"")) == value
                          for n in (name, os.path.splitext(name)[0] + "_0.jpg")))
    return cut, lost, left


def run_mode(mode, trials, rng):
    work = tempfile.mkdtemp(prefix="swivel-kills-")
    cluster = server = None
    totals = [0, 0, 0]
    try:
        if mode.startswith("dask"):
            from support.cluster import Cluster
            cluster = Cluster(os.path.join(work, "cluster"), 2)
        if mode.startswith("s3"):
            from support.object_store import MotoServer, Store, store_env
            server = MotoServer()
            store = Store(server.endpoint)
            env = store_env(server.endpoint)
        options = {"one-process": [], "jobs": ["--jobs", "3"], "s3": [],
                   "s3-jobs": ["--jobs", "3"]}.get(mode)
        if cluster is not None:
            options = ["--scheduler", cluster.address] + (
                ["--storage", "send"] if mode == "dask-send" else [])
        for k in range(trials):
            trial = os.path.join(work, "trial%d" % k)
            os.makedirs(trial)
            in_place = k % 2 == 0
            if server is not None:
                counts = store_trial(trial, store, env, options, in_place, rng)
            else:
                counts = local_trial(trial, options, in_place,
                                     mode == "jobs" and k % 2 == 1, rng)
            totals = [a + b for a, b in zip(totals, counts)]
            shutil.rmtree(trial, ignore_errors=True)
    finally:
        if cluster is not None:
            cluster.close()
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--trials", type=int, default=30)
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--seed", type=int, default=22)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    print("| mode | trials | cut-off files | lost inputs | processes left |")
    print("|---|---|---|---|---|")
    for mode in options.modes.split(","):
        try:
            cut, lost, left = run_mode(mode, options.trials, rng)
        except Exception as error:  # a mode whose tools are missing here
            print("| %s | skipped: %s: %s | | | |" % (mode, type(error).__name__, error))
            continue
        print("| %s | %d | %d | %d | %d |" % (mode, options.trials, cut, lost, left))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
