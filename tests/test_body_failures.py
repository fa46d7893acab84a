"""Failures inside rotate_image: each ends in its exception with the step's source line."""

from __future__ import absolute_import, division, print_function

import cv2
import numpy as np
import pytest

import swivel
from conftest import PY2, RaisingIteration, RaisingShape, RaisingTruth, Shaped, module_entries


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


@pytest.mark.parametrize(
    "args, exception, line",
    [
        ((np.zeros((4, 4)), "x"), TypeError, 15),
        ((np.zeros((4, 4)), 10, False, "s"), TypeError, 17),
        ((np.zeros((4, 4)), 10, False, BadNumber()), ArithmeticError, 17),
        ((np.zeros((4, 4)), 10, RaisingTruth()), ZeroDivisionError, 31),
        # OpenCV 4.1, the last release for 2.7, reports a non-array as TypeError.
        ((Shaped((4, 4)), 10), (cv2.error, TypeError), 29),
        ((Shaped((4, "4")), 10), TypeError, 17),
    ],
)
def test_failures_of_later_steps_record_their_line(args, exception, line):
    with pytest.raises(exception) as caught:
        swivel.rotate_image(*args)
    assert rotation_lines(caught) == [line]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("angle, scale", [(float("nan"), 1.0), (float("inf"), 1.0),
                                          (30, float("nan")), (30, float("inf"))])
def test_non_finite_angle_or_scale_is_an_ordinary_exception(angle, scale):
    with pytest.raises((ValueError, OverflowError)):
        swivel.rotate_image(np.zeros((4, 4), np.uint8), angle, False, scale)


def test_a_failing_crop_function_records_line_32(monkeypatch):
    def broken(img, w, h):
        raise RuntimeError("cropper broke")

    monkeypatch.setitem(swivel.__dict__, "crop_rect_center", broken)
    with pytest.raises(RuntimeError) as caught:
        swivel.rotate_image(np.zeros((4, 4), np.uint8), 10, True)
    assert rotation_lines(caught) == [32]
