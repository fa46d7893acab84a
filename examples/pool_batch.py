"""The `swivel` command's work for one directory, spread over a process pool.

    python examples/pool_batch.py IN_DIR [OUT_DIR] STEP [--workers N]

Each input file is one task: a worker reads it once, rotates it by every angle step below
360, brings each copy back to the input's size and writes "{name}_{angle}.jpg", exactly the
names the command writes. Without OUT_DIR each input is moved to its 0-degree name, as the
command does. The run is checked before anything is written: it refuses to overwrite an
input. A tqdm bar counts the files done.

Use it instead of the command when one directory holds many files and the machine has cores
to spare: the command works file after file on one thread of Python.
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import sys

from tqdm import tqdm

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_plan import limit_threads, plan, rotate_file  # noqa: E402


def available_cores():
    return len(os.sched_getaffinity(0))


def run(in_dir, out_dir, step, workers=None, start_method="spawn", progress=True):
    """Runs the batch; returns the names written, by input, in listing order."""
    tasks = plan(in_dir, out_dir, step)
    workers = workers or available_cores()
    threads = max(1, available_cores() // workers)
    context = multiprocessing.get_context(start_method)
    with concurrent.futures.ProcessPoolExecutor(
            workers, mp_context=context, initializer=limit_threads,
            initargs=(threads,)) as pool:
        futures = [pool.submit(rotate_file, task) for task in tasks]
        with tqdm(total=len(futures), unit="file", disable=not progress) as bar:
            for future in concurrent.futures.as_completed(futures):
                future.result()  # a failed file ends the run with its exception
                bar.update()
        return [future.result() for future in futures]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir")
    parser.add_argument("rest", nargs="+", metavar="[OUT_DIR] STEP")
    parser.add_argument("--workers", type=int, default=None)
    options = parser.parse_args()
    if len(options.rest) > 2:
        parser.error("expected IN_DIR [OUT_DIR] STEP")
    out_dir = options.rest[0] if len(options.rest) == 2 else None
    written = run(options.in_dir, out_dir, int(options.rest[-1]), options.workers)
    print(f"{sum(map(len, written))} files written for {len(written)} inputs")


if __name__ == "__main__":
    main()
