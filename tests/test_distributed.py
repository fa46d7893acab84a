"""rotate_image as a task function in process pools and on a Dask cluster, and the examples
that spread the command's work over workers."""

import concurrent.futures
import functools
import multiprocessing
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import swivel
from conftest import COMMAND, write_images

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def images():
    rng = np.random.default_rng(11)
    return [
        rng.integers(0, 256, (30, 40, 3), dtype=np.uint8),
        rng.integers(0, 65535, (17, 23), dtype=np.uint16),
        rng.random((12, 9, 4), dtype=np.float32),
        rng.integers(0, 256, (40, 60, 3), dtype=np.uint8)[::2, ::3],
    ]


CALLS = [((0,), {}), ((30.0,), {}), ((-45, True), {}), ((90,), {"scale": 0.5}),
         ((), {"angle": 123.4, "crop": True, "scale": 1.5})]


def jobs():
    return [(img, args, kwargs) for img in images() for args, kwargs in CALLS]


def assert_identical(remote, local):
    assert remote.dtype == local.dtype and remote.shape == local.shape
    assert remote.tobytes() == local.tobytes()


@pytest.mark.parametrize("start_method", ["spawn", "forkserver"])
def test_process_pool_results_equal_in_process_calls(start_method):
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


def test_a_failure_in_a_worker_comes_back_as_the_same_exception():
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        with pytest.raises(TypeError, match=r"^rotate_image\(\) takes at least 2"):
            pool.submit(swivel.rotate_image, images()[0]).result()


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


def outputs(directory):
    return {name: (directory / name).read_bytes() for name in os.listdir(directory)}


EXAMPLES = [["examples/pool_batch.py"], ["examples/dask_batch.py", "--workers", "2"]]


@pytest.mark.parametrize("example", EXAMPLES, ids=["pool", "dask"])
def test_examples_write_what_the_command_writes(tmp_path, example):
    if "dask" in example[0]:
        pytest.importorskip("dask.distributed")
    write_images(tmp_path / "in", ["a.png", "b.jpg", "c.d.png"], size=(36, 52))
    subprocess.run([COMMAND, tmp_path / "in", tmp_path / "command", "60"], check=True,
                   capture_output=True)
    done = subprocess.run([sys.executable, *example[:1], tmp_path / "in", tmp_path / "example",
                           "60", *example[1:]], cwd=ROOT, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert outputs(tmp_path / "example") == outputs(tmp_path / "command")
    assert sorted(os.listdir(tmp_path / "in")) == ["a.png", "b.jpg", "c.d.png"]


@pytest.mark.parametrize("example", EXAMPLES, ids=["pool", "dask"])
def test_examples_hand_over_in_place_like_the_command(tmp_path, example):
    if "dask" in example[0]:
        pytest.importorskip("dask.distributed")
    write_images(tmp_path / "in", ["a.png"], size=(36, 52))
    shutil.copytree(tmp_path / "in", tmp_path / "command")
    before = (tmp_path / "in" / "a.png").read_bytes()
    subprocess.run([COMMAND, tmp_path / "command", "120"], check=True, capture_output=True)
    done = subprocess.run([sys.executable, example[0], tmp_path / "in", "120", *example[1:]],
                          cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert outputs(tmp_path / "in") == outputs(tmp_path / "command")
    assert (tmp_path / "in" / "a_0.jpg").read_bytes() == before


@pytest.mark.parametrize("example", EXAMPLES, ids=["pool", "dask"])
@pytest.mark.parametrize("names, arguments, message", [
    (["cat.png", "cat.jpg"], ("{in}", "90"), "refusing to move"),
    (["cat.png", "cat_90.jpg"], ("{in}", "{in}/", "90"), "it is an input of this run"),
    (["cat.png"], ("{in}", "{out}", "0"), "above 0"),
])
def test_examples_refuse_before_writing_anything(tmp_path, example, names, arguments, message):
    if "dask" in example[0]:
        pytest.importorskip("dask.distributed")
    write_images(tmp_path / "in", names, size=(36, 52))
    before = outputs(tmp_path / "in")
    filled = [a.format(**{"in": tmp_path / "in", "out": tmp_path / "out"}) for a in arguments]
    done = subprocess.run([sys.executable, example[0], *filled, *example[1:]], cwd=ROOT,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 1
    assert message in done.stderr
    assert outputs(tmp_path / "in") == before
    assert not (tmp_path / "out").exists()
