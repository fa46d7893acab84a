"""A file per copy against --shards tar, for many small inputs with --random 8: wall time on
local disk and over moto's S3 server on loopback, with the store's request count.

    python bench/shards.py [--files N] [--copies N] [--shard-size N] [--jobs N] [--runs N]

Needs the `s3` and `test` extras (s3fs, moto's server). The inputs are the bundled samples
made 224x224; every run writes to a fresh output directory or prefix. The four runs of a
round (each output on local disk and on the store) are interleaved, round after round, so
that the machine's other work weighs on each alike; each run's time is shown. The requests
are counted from the server's own log of each request it answered, the inputs' upload left
out; the loopback server sets the store's pace, so the times say what the round trips cost,
not how fast a real store is.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import COMMAND, make_inputs  # noqa: E402 (the bench folder's own modules)
from store_server import BenchStore  # noqa: E402

METHODS = ("GET", "PUT", "POST", "HEAD", "DELETE")


def requests_in(log_path):
    """Every request the server has logged so far, by method."""
    counts = dict.fromkeys(METHODS, 0)
    with open(log_path, errors="replace") as log:
        for line in log:
            for method in METHODS:
                if '"%s ' % method in line:
                    counts[method] += 1
    return counts


def timed(arguments, env, log_path=None):
    """(seconds, requests by method or None) of one run of the command."""
    before = requests_in(log_path) if log_path else None
    started = time.perf_counter()
    subprocess.run([COMMAND] + arguments, env=env, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - started
    if not log_path:
        return seconds, None
    time.sleep(0.5)  # the server logs a request after its reply
    after = requests_in(log_path)
    return seconds, dict((m, after[m] - before[m]) for m in METHODS)


def shown(requests):
    if requests is None:
        return ""
    total = sum(requests.values())
    parts = ", ".join("%s %d" % (m, requests[m]) for m in METHODS if requests[m])
    return "  %7d requests (%s)" % (total, parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--copies", type=int, default=8)
    parser.add_argument("--shard-size", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--runs", type=int, default=1)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="swivel-shards-bench-")
    try:
        log_path = os.path.join(work, "server.log")
        images = os.path.join(work, "in")
        make_inputs(images, options.files, size=(224, 224))
        bench_store = BenchStore(images, log_path)
        try:
            copies = ["--random", str(options.copies), "--range", "-15:15"]
            parallel = ["--jobs", str(options.jobs)] if options.jobs else []
            print("%d inputs of 224x224, --random %d (%d copies), %s, %d round(s)"
                  % (options.files, options.copies, options.files * options.copies,
                     "--jobs %d" % options.jobs if options.jobs else "one process",
                     options.runs))
            sys.stdout.flush()
            outputs = (("file per copy", []),
                       ("--shards tar", ["--shards", "tar", "--shard-size",
                                         str(options.shard_size)]))
            for run in range(options.runs):
                for label, extra in outputs:
                    arguments = parallel + copies + extra
                    out = "out-%d-%d" % (len(extra), run)
                    seconds, _ = timed(arguments + [images, os.path.join(work, out)],
                                       bench_store.env)
                    print("%-14s local disk        %8.2f s" % (label, seconds))
                    sys.stdout.flush()
                    seconds, requests = timed(arguments + [bench_store.url("in"),
                                                           bench_store.url(out)],
                                              bench_store.env, log_path)
                    print("%-14s s3:// on loopback %8.2f s%s" % (label, seconds,
                                                                 shown(requests)))
                    sys.stdout.flush()
        finally:
            bench_store.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
