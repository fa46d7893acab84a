"""A Dask cluster on loopback for the suites: a scheduler and single-threaded workers started
with Dask's own command, optionally blind to a folder."""

from __future__ import absolute_import, division, print_function

import os
import subprocess
import time

from support.processes import COMMAND, free_port, kill_quietly

join = os.path.join


def stop(process):
    """Ends a process of the cluster by its id, and reaps it."""
    if process.poll() is None:
        process.terminate()
        deadline = time.time() + 30
        while process.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        kill_quietly(process)
        process.wait()


# Starts a program in a mount namespace of its own, with an empty tmpfs over the folder $1.
HIDING = ['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
          'mount -t tmpfs tmpfs "$1" && shift && exec "$@"', 'sh']


class Cluster(object):
    """A Dask scheduler on loopback and single-threaded workers, each started with Dask's own
    command in a working directory of its own; with `hidden`, each worker runs in a mount
    namespace where that folder is an empty tmpfs, so that it cannot see what lies there;
    `env`, when given, is the environment of every process of the cluster."""

    def __init__(self, directory, workers, hidden=None, python_path=None, env=None):
        dask = join(os.path.dirname(COMMAND), "dask")
        os.makedirs(directory)
        self.log = open(join(directory, "cluster.log"), "w")
        self.address = "tcp://127.0.0.1:%d" % free_port()
        env = dict(env or os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
        if python_path:
            env["PYTHONPATH"] = python_path
        common = dict(cwd=directory, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.scheduler = subprocess.Popen(
            [dask, "scheduler", "--host", "127.0.0.1", "--port", self.address.rsplit(":", 1)[1],
             "--no-dashboard"], **common)
        prefix = HIDING + [hidden] if hidden else []
        self.workers = [subprocess.Popen(
            prefix + [dask, "worker", self.address, "--nthreads", "1", "--no-nanny",
                      "--no-dashboard", "--host", "127.0.0.1", "--local-directory", directory],
            **common) for _ in range(workers)]
        try:
            self.wait_for(workers)
        except BaseException:
            self.close()
            raise

    def wait_for(self, count):
        from distributed import Client
        deadline = time.time() + 120
        with Client(self.address, timeout=60) as client:
            while len(client.scheduler_info()["workers"]) < count:
                assert time.time() < deadline, "the cluster's workers did not join"
                time.sleep(0.2)

    def close(self):
        for process in self.workers + [self.scheduler]:
            stop(process)
        self.log.close()
