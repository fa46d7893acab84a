"""No reference is leaked or stolen by rotate_image, whether the call succeeds or fails."""

from __future__ import absolute_import, division, print_function

import gc
import sys

import numpy as np
import pytest

import swivel
from support.standins import Shaped


IMG = np.zeros((16, 24, 3), np.uint8)

CALLS = [
    pytest.param((IMG, 30.0), {}, id="plain"),
    pytest.param((IMG, 30.0, True, 0.5), {}, id="crop-scale"),
    pytest.param((), {"img": IMG, "angle": 10, "scale": 2.0}, id="keywords"),
    pytest.param((IMG,), {}, id="missing-angle"),
    pytest.param((IMG, 1, 2, 3, 4), {}, id="too-many"),
    pytest.param((IMG, 1), {"img": IMG}, id="multiple-values"),
    pytest.param((IMG, 1), {"bogus": IMG}, id="unexpected"),
    pytest.param((Shaped((1,)), 1), {}, id="short-shape"),
    pytest.param((Shaped(object()), 1), {}, id="unsliceable"),
    pytest.param((IMG, "x"), {}, id="bad-angle"),
    pytest.param((IMG, float("nan")), {}, id="nan-angle"),
    pytest.param((Shaped((3, 3)), 1), {}, id="no-array"),
]


def attempt(args, kwargs):
    try:
        swivel.rotate_image(*args, **kwargs)
    except Exception:
        pass


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_argument_reference_counts_are_unchanged(args, kwargs):
    attempt(args, kwargs)
    values = list(args) + list(kwargs.values())
    before = [sys.getrefcount(value) for value in values]
    for _ in range(200):
        attempt(args, kwargs)
    assert [sys.getrefcount(value) for value in values] == before


@pytest.mark.py3_only(reason="tracemalloc")
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_memory_stays_flat_over_many_calls():
    import tracemalloc
    for args, kwargs in [(param.values[0], param.values[1]) for param in CALLS]:
        attempt(args, kwargs)  # warm up: per-place code objects, numpy caches
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(3):
            for param in CALLS:
                attempt(*param.values)
        gc.collect()
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(300):
            for param in CALLS:
                attempt(*param.values)
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # 3,600 calls; a leak of one small object per call would add well over 100 kB.
    assert end - start < 20000


def test_module_state_does_not_grow_with_calls():
    attempt((IMG, 30.0), {})
    gc.collect()
    counted = len(gc.get_objects())
    for _ in range(500):
        attempt((IMG, 30.0), {})
        attempt((IMG,), {})
    gc.collect()
    assert len(gc.get_objects()) - counted < 50
