"""A file per copy against --shards tar, for many small inputs with --random 8: wall time on
local disk and over moto's S3 server on loopback, with the store's request count.

    python bench/shards.py [--files N] [--copies N] [--shard-size N] [--jobs N] [--runs N]

Needs the `s3` and `test` extras (s3fs, moto's server). The inputs are the bundled samples
made 224x224; every run writes to a fresh output directory or prefix, best of `--runs`. The
requests are counted from the server's own log of each request it answered, the inputs'
upload excluded; the loopback server sets the store's pace, so the times say what the round
trips cost, not how fast a real store is.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import COMMAND, make_inputs  # noqa: E402 (the bench folder's own module)

METHODS = ("GET", "PUT", "POST", "HEAD", "DELETE")


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def start_server(port, log):
    program = shutil.which("moto_server", path=os.path.dirname(sys.executable))
    server = subprocess.Popen([program, "-H", "127.0.0.1", "-p", str(port)], stdout=log,
                              stderr=subprocess.STDOUT)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return server
        except OSError:
            time.sleep(0.1)
    server.terminate()
    raise SystemExit("moto_server did not answer")


def requests_in(log_path):
    """Every request the server has logged so far, by method."""
    counts = dict.fromkeys(METHODS, 0)
    with open(log_path, errors="replace") as log:
        for line in log:
            for method in METHODS:
                if '"%s ' % method in line:
                    counts[method] += 1
    return counts


def best(arguments, env, runs, fresh_output, log_path=None):
    """(seconds, requests of the best run) over `runs` runs, each into a fresh output."""
    found = None
    for run in range(runs):
        before = requests_in(log_path) if log_path else None
        started = time.perf_counter()
        subprocess.run([COMMAND] + arguments + [fresh_output(run)], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - started
        requests = None
        if log_path:
            time.sleep(0.2)  # the server's log is written after its reply
            after = requests_in(log_path)
            requests = dict((m, after[m] - before[m]) for m in METHODS)
        if found is None or seconds < found[0]:
            found = (seconds, requests)
    return found


def shown(requests):
    if requests is None:
        return ""
    total = sum(requests.values())
    parts = ", ".join("%s %d" % (m, requests[m]) for m in METHODS if requests[m])
    return "%7d requests (%s)" % (total, parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--copies", type=int, default=8)
    parser.add_argument("--shard-size", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--runs", type=int, default=1)
    options = parser.parse_args()
    import boto3
    work = tempfile.mkdtemp(prefix="swivel-shards-bench-")
    log_path = os.path.join(work, "server.log")
    log = open(log_path, "w")
    port = free_port()
    server = start_server(port, log)
    try:
        env = dict(os.environ, AWS_ENDPOINT_URL="http://127.0.0.1:%d" % port,
                   AWS_ACCESS_KEY_ID="bench", AWS_SECRET_ACCESS_KEY="bench",
                   AWS_DEFAULT_REGION="us-east-1")
        images = os.path.join(work, "in")
        make_inputs(images, options.files, size=(224, 224))
        client = boto3.client("s3", endpoint_url=env["AWS_ENDPOINT_URL"], region_name="us-east-1",
                              aws_access_key_id="bench", aws_secret_access_key="bench")
        client.create_bucket(Bucket="bench")
        for name in os.listdir(images):
            client.upload_file(os.path.join(images, name), "bench", "in/" + name)
        copies = ["--random", str(options.copies), "--range", "-15:15"]
        parallel = ["--jobs", str(options.jobs)] if options.jobs else []
        print("%d inputs of 224x224, --random %d (%d copies), %s, best of %d"
              % (options.files, options.copies, options.files * options.copies,
                 "--jobs %d" % options.jobs if options.jobs else "one process", options.runs))
        for label, extra in (("file per copy", []),
                             ("--shards tar", ["--shards", "tar", "--shard-size",
                                               str(options.shard_size)])):
            arguments = parallel + copies + extra
            seconds, _ = best(arguments + [images], env, options.runs,
                              lambda run: os.path.join(work, "out-%s-%d" % (len(extra), run)))
            print("%-14s local disk        %7.2f s" % (label, seconds))
            seconds, requests = best(arguments + ["s3://bench/in"], env, options.runs,
                                     lambda run: "s3://bench/out-%d-%d" % (len(extra), run),
                                     log_path)
            print("%-14s s3:// on loopback %7.2f s %s" % (label, seconds, shown(requests)))
    finally:
        server.terminate()
        server.wait()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
