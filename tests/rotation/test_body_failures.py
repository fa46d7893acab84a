"""Failures inside rotate_image: each ends in its exception with the step's source line."""

from __future__ import absolute_import, division, print_function

import math
import traceback

import cv2
import numpy as np
import pytest

import swivel
from support.hosts import PY2
from support.standins import RaisingIteration, RaisingShape, RaisingTruth, Shaped
from support.tracebacks import module_entries


class Subscriptable(object):
    """A shape whose own __getitem__ sees what rotate_image subscripts it with."""

    seen = None

    def __getitem__(self, key):
        Subscriptable.seen = key
        return (5, 6)


class Endless(object):
    def __getitem__(self, key):
        return iter(lambda: 1, None)


class BadNumber(object):
    def __mul__(self, other):
        raise ArithmeticError("no product")

    __rmul__ = __mul__


def rotation_lines(caught):
    return [line for _, _, line in module_entries(caught, "swivel.rotate_image")]


@pytest.mark.parametrize(
    "img, exception, message",
    [
        (None, AttributeError, "'NoneType' object has no attribute 'shape'"),
        (RaisingShape(), KeyError, "'shape read'"),
        (Shaped(7), TypeError, "'int' object is unsliceable"),
        (Shaped(None), TypeError, "'NoneType' object is unsliceable"),
        (Shaped((5,)), ValueError, "need more than 1 value to unpack"),
        (Shaped(()), ValueError, "need more than 0 values to unpack"),
        (Shaped([]), ValueError, "need more than 0 values to unpack"),
        (Shaped("x"), ValueError, "need more than 1 value to unpack"),
        (Shaped(RaisingIteration()), OSError, "iteration broke"),
        (Shaped(Endless()), ValueError, "too many values to unpack (expected 2)"),
        (np.zeros(5), ValueError, "need more than 1 value to unpack"),
    ],
)
def test_input_size_failures_record_line_13(img, exception, message):
    with pytest.raises(exception) as caught:
        swivel.rotate_image(img, 10)
    assert str(caught.value) == message
    assert rotation_lines(caught) == [13]


def test_shape_that_is_no_tuple_is_subscripted_with_the_slice():
    Subscriptable.seen = None
    with pytest.raises(Exception):
        swivel.rotate_image(Shaped(Subscriptable()), 10)
    assert Subscriptable.seen == slice(None, 2, None)


class ItemTuple(tuple):
    """A tuple that records each subscript it receives."""

    def __getitem__(self, key):
        CALLS.append(("__getitem__", key))
        return tuple.__getitem__(self, key)


class ItemList(list):
    def __getitem__(self, key):
        CALLS.append(("__getitem__", key))
        return list.__getitem__(self, key)


class RefusingTuple(tuple):
    """A tuple whose own subscript always fails: only a slice that bypasses it gets a size."""

    def __getitem__(self, key):
        CALLS.append(("__getitem__", key))
        raise LookupError("subscripted")


class SliceTuple(ItemTuple):
    """Also defines the sequence slice method, which only a 2.7 host calls."""

    def __getslice__(self, start, stop):
        CALLS.append(("__getslice__", start, stop))
        return tuple.__getslice__(self, start, stop)


class SliceList(ItemList):
    def __getslice__(self, start, stop):
        CALLS.append(("__getslice__", start, stop))
        return list.__getslice__(self, start, stop)


CALLS = []


# A tuple or list, subclass or not, is sliced as the tuple or list it is, as 2.7's sequence
# slice slot does: its own __getitem__ never sees the slice. Only a 2.7 class's own
# __getslice__ is called, with 0 and 2.
@pytest.mark.parametrize(
    "shape, py2_calls",
    [
        ((4, 6, 3), []),
        ([4, 6, 3], []),
        (ItemTuple((4, 6, 3)), []),
        (ItemList([4, 6, 3]), []),
        (ItemTuple((4, 6)), []),
        (RefusingTuple((4, 6, 3)), []),
        (SliceTuple((4, 6, 3)), [("__getslice__", 0, 2)]),
        (SliceList([4, 6, 3]), [("__getslice__", 0, 2)]),
    ],
    ids=lambda value: type(value).__name__,
)
def test_a_tuple_or_list_is_sliced_as_the_sequence_it_is(shape, py2_calls):
    del CALLS[:]
    # The warp refuses the stand-in (cv2.error, or TypeError from older OpenCV releases).
    with pytest.raises((cv2.error, TypeError)) as caught:
        swivel.rotate_image(Shaped(shape), 10)
    assert CALLS == (py2_calls if PY2 else [])
    assert rotation_lines(caught) == [29]  # the slice gave the size; only the warp refused


def test_a_longer_shape_is_cut_to_its_first_two_entries():
    assert swivel.rotate_image(np.zeros((4, 6, 3)), 0).shape == (4, 6, 3)


class StepFailed(Exception):
    """What a stand-in raises, so that a test sees its own failure pass through unchanged."""


def fails(*args, **keywords):
    raise StepFailed("stand-in failed")


def fails_after(count, function):
    """`function` for its first `count` calls, then a failure: for a step that calls what an
    earlier step called too."""
    calls = []

    def standing_in(*args):
        calls.append(args)
        if len(calls) > count:
            fails()
        return function(*args)

    return standing_in


class StandIn(object):
    """A collaborator module with some attributes replaced; the others are the real module's."""

    def __init__(self, module, **replaced):
        self.module = module
        self.replaced = replaced

    def __getattr__(self, name):
        return self.replaced[name] if name in self.replaced else getattr(self.module, name)


IMG = np.zeros((4, 6), np.uint8)


def rotation_entries(caught):
    """The module's traceback entries as the host prints them."""
    return [entry.splitlines()[0].strip() for entry in traceback.format_tb(caught.tb)
            if "in swivel.rotate_image" in entry]


# Every step of rotate_image made to fail from outside, each through the collaborator or value
# that the step uses; `stand_ins` gives, for each run, what the namespace's names are bound to.
@pytest.mark.parametrize(
    "stand_ins, args, exception, line",
    [
        (dict, (IMG,), TypeError, 12),
        (dict, (RaisingShape(), 10), KeyError, 13),
        (lambda: {"np": StandIn(np, deg2rad=fails)}, (IMG, 10), StepFailed, 15),
        (dict, (IMG, "x"), TypeError, 15),
        (lambda: {"np": StandIn(np, sin=fails)}, (IMG, 10), StepFailed, 17),
        (dict, (IMG, 10, False, "s"), TypeError, 17),
        (dict, (IMG, 10, False, BadNumber()), ArithmeticError, 17),
        (dict, (Shaped((4, "4")), 10), TypeError, 17),
        (lambda: {"np": StandIn(np, cos=fails_after(1, np.cos))}, (IMG, 10), StepFailed, 18),
        (lambda: {"cv2": StandIn(cv2, getRotationMatrix2D=fails)}, (IMG, 10), StepFailed, 20),
        (lambda: {"np": StandIn(np, array=fails)}, (IMG, 10), StepFailed, 23),
        (lambda: {"np": StandIn(np, dot=fails)}, (IMG, 10), StepFailed, 23),
        # A shift with no entries fails at its first read, one with one entry at the second.
        (lambda: {"np": StandIn(np, dot=lambda matrix, vector: [])}, (IMG, 10), IndexError, 26),
        (lambda: {"np": StandIn(np, dot=lambda matrix, vector: [0.0])}, (IMG, 10), IndexError,
         27),
        (lambda: {"math": StandIn(math, ceil=fails)}, (IMG, 10), StepFailed, 29),
        (lambda: {"cv2": StandIn(cv2, warpAffine=fails)}, (IMG, 10), StepFailed, 29),
        # OpenCV 4.1, the last release for 2.7, reports a non-array as TypeError.
        (dict, (Shaped((4, 4)), 10), (cv2.error, TypeError), 29),
        (dict, (IMG, 10, RaisingTruth()), ZeroDivisionError, 31),
        (lambda: {"crop_rect_center": fails}, (IMG, 10, True), StepFailed, 32),
    ],
)
def test_each_step_records_its_line_when_it_fails(monkeypatch, stand_ins, args, exception, line):
    for name, value in stand_ins().items():
        monkeypatch.setitem(vars(swivel), name, value)
    with pytest.raises(exception) as caught:
        swivel.rotate_image(*args)
    assert rotation_entries(caught) == [
        'File "swivel", line {}, in swivel.rotate_image'.format(line)]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("angle, scale", [(float("nan"), 1.0), (float("inf"), 1.0),
                                          (30, float("nan")), (30, float("inf"))])
def test_non_finite_angle_or_scale_is_an_ordinary_exception(angle, scale):
    with pytest.raises((ValueError, OverflowError)):
        swivel.rotate_image(np.zeros((4, 4), np.uint8), angle, False, scale)
