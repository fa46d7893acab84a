"""The `swivel` command's work for one directory, spread over a Dask cluster.

    python examples/dask_batch.py IN_DIR [OUT_DIR] STEP [--scheduler ADDRESS] [--workers N]

Without --scheduler it starts a LocalCluster of worker processes on this machine (loopback
only); with it, it uses the cluster you already run (every worker must see IN_DIR and OUT_DIR,
for instance on a shared file system, and have swivel installed). Each input file is one task:
read once, rotated by every angle step below 360, each copy brought back to the input's size
and written as "{name}_{angle}.jpg", the command's names. Without OUT_DIR each input is moved
to its 0-degree name, as the command does. The run is checked before anything is written: it
refuses to overwrite an input. Dask's progress bar counts the files done; the dashboard shows
the workers.

    pip install ".[dask]"
"""

import argparse
import os
import sys

from dask.distributed import Client, LocalCluster, progress, wait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_plan import limit_threads, plan, rotate_file  # noqa: E402


def run(client, in_dir, out_dir, step, show_progress=True):
    """Runs the batch on `client`'s cluster; returns the names written, by input."""
    tasks = plan(in_dir, out_dir, step)
    workers = client.scheduler_info()["workers"]
    cores = sum(worker["nthreads"] for worker in workers.values()) or 1
    client.run(limit_threads, max(1, (os.cpu_count() or 1) // cores))
    futures = client.map(rotate_file, tasks, pure=False)
    if show_progress:
        progress(futures)
    wait(futures)
    return client.gather(futures)  # a failed file raises its exception here


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir")
    parser.add_argument("rest", nargs="+", metavar="[OUT_DIR] STEP")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=None)
    options = parser.parse_args()
    if len(options.rest) > 2:
        parser.error("expected IN_DIR [OUT_DIR] STEP")
    out_dir = options.rest[0] if len(options.rest) == 2 else None
    step = int(options.rest[-1])
    if options.scheduler:
        with Client(options.scheduler) as client:
            written = run(client, options.in_dir, out_dir, step)
    else:
        with LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster) as client:
            written = run(client, options.in_dir, out_dir, step)
    print(f"\n{sum(map(len, written))} files written for {len(written)} inputs")


if __name__ == "__main__":
    main()
