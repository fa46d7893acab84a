"""rotate_image as a task function in process pools and on a Dask cluster, and the examples
that use it so in a user's own code."""

from __future__ import absolute_import, division, print_function

import functools
import os
import sys

import numpy as np
import pytest

import swivel
from support.processes import run_process

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The pools below choose their start method, which 2.7's multiprocessing cannot.
START_METHODS = pytest.mark.py3_only(reason="spawn and forkserver start methods")
# The examples are Python 3 programs.
EXAMPLE_PROGRAMS = pytest.mark.py3_only(reason="the examples are Python 3 programs")


def images():
    rng = np.random.RandomState(11)
    return [
        rng.randint(0, 256, (30, 40, 3)).astype(np.uint8),
        rng.randint(0, 65535, (17, 23)).astype(np.uint16),
        rng.random_sample((12, 9, 4)).astype(np.float32),
        rng.randint(0, 256, (40, 60, 3)).astype(np.uint8)[::2, ::3],
    ]


CALLS = [((0,), {}), ((30.0,), {}), ((-45, True), {}), ((90,), {"scale": 0.5}),
         ((), {"angle": 123.4, "crop": True, "scale": 1.5})]


def jobs():
    return [(img, args, kwargs) for img in images() for args, kwargs in CALLS]


def assert_identical(remote, local):
    assert remote.dtype == local.dtype and remote.shape == local.shape
    assert remote.tobytes() == local.tobytes()


@START_METHODS
@pytest.mark.parametrize("start_method", ["spawn", "forkserver"])
def test_process_pool_results_equal_in_process_calls(start_method):
    import concurrent.futures
    import multiprocessing
    context = multiprocessing.get_context(start_method)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        futures = [pool.submit(swivel.rotate_image, img, *args, **kwargs)
                   for img, args, kwargs in jobs()]
        mapped = list(pool.map(functools.partial(swivel.rotate_image, angle=33),
                               images()))
        for future, (img, args, kwargs) in zip(futures, jobs()):
            assert_identical(future.result(), swivel.rotate_image(img, *args, **kwargs))
    for remote, img in zip(mapped, images()):
        assert_identical(remote, swivel.rotate_image(img, angle=33))


@START_METHODS
def test_a_failure_in_a_worker_comes_back_as_the_same_exception():
    import concurrent.futures
    import multiprocessing
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        with pytest.raises(TypeError, match=r"^rotate_image\(\) takes at least 2"):
            pool.submit(swivel.rotate_image, images()[0]).result()


@pytest.mark.py3_only(reason="Dask's distributed scheduler")
def test_dask_cluster_results_equal_in_process_calls():
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        futures = [client.submit(swivel.rotate_image, img, *args, pure=False, **kwargs)
                   for img, args, kwargs in jobs()]
        results = client.gather(futures)
        where = client.run(lambda: __import__("os").getpid())
    assert len(set(where.values()) | {os.getpid()}) == 3  # two other processes did the work
    for remote, (img, args, kwargs) in zip(results, jobs()):
        assert_identical(remote, swivel.rotate_image(img, *args, **kwargs))


@EXAMPLE_PROGRAMS
@pytest.mark.parametrize("example, needs", [
    (["examples/pool_augment.py", "--workers", "2"], None),
    (["examples/dask_augment.py", "--workers", "2"], "dask.distributed"),
], ids=["pool", "dask"])
def test_examples_get_what_in_process_calls_give(example, needs):
    if needs:
        pytest.importorskip(needs)
    # Each example checks its copies against in-process calls before it reports.
    done = run_process([sys.executable] + example, cwd=ROOT, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "equal to in-process calls" in done.stdout
