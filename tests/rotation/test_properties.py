"""Random calls of rotate_image with hostile arguments: an ordinary outcome, never a crash,
no reference gained or lost, and the input's bytes untouched."""

from __future__ import absolute_import, division, print_function

import gc
import math
import sys

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import swivel
from support.standins import call_through_c, RaisingIteration, RaisingShape, RaisingTruth, Shaped

PARAMETERS = ("img", "angle", "crop", "scale")


class HostileNumber(object):
    """A number whose arithmetic, conversion and truth test all raise."""

    def _fail(self, *args):
        raise ArithmeticError("hostile arithmetic")

    __mul__ = __rmul__ = __add__ = __radd__ = __sub__ = __rsub__ = _fail
    __abs__ = __float__ = __index__ = __int__ = __long__ = _fail

    def __bool__(self):
        raise ZeroDivisionError("hostile truth")

    __nonzero__ = __bool__


def arrays():
    base = np.arange(6 * 8 * 3, dtype=np.uint8).reshape(6, 8, 3)
    return st.sampled_from([
        np.zeros((0, 0, 3), np.uint8), np.zeros((0, 5), np.uint8), np.full((1, 1, 3), 7, np.uint8),
        base, base[:, :, 0].copy(), np.zeros((5, 7, 4), np.uint8), np.ones((5, 7, 3), np.uint16),
        np.ones((4, 6), np.float32), np.ones((4, 6), np.float64), np.zeros((4, 6), bool),
        base[::2, ::-1], np.zeros(5), np.zeros((2, 3, 4, 5), np.uint8),
    ])


def images():
    return st.one_of(arrays(), st.sampled_from([
        None, 3, "img", RaisingShape(), Shaped(7), Shaped("ab"), Shaped([4, 5]), Shaped((5,)),
        Shaped((4, 5, 6)), Shaped(()), Shaped(RaisingIteration()), Shaped((4, 5)),
        Shaped((HostileNumber(), 5)), Shaped((float("nan"), 4)),
    ]))


def numbers():
    return st.one_of(
        st.floats(min_value=-720, max_value=720, allow_nan=False),
        st.integers(min_value=-720, max_value=720),
        st.sampled_from([float("nan"), float("inf"), -float("inf"), 0, 0.0, -0.0, True,
                         HostileNumber(), "30", None, np.float32(12.5), np.int64(90)]),
    )


def scales():
    return st.one_of(st.floats(min_value=-3, max_value=3, allow_nan=False),
                     st.sampled_from([float("nan"), float("inf"), 0, 1, HostileNumber(), "2"]))


def crops():
    return st.sampled_from([False, True, 0, 1, "", "yes", None, [], RaisingTruth()])


VALUES = {"img": images(), "angle": numbers(), "crop": crops(), "scale": scales()}


@st.composite
def calls(draw):
    """Positional arguments and a keyword mapping, with known, unknown, repeated and bytes
    keys; the mapping may also hold a key that is no string (reachable only from C)."""
    count = draw(st.integers(min_value=0, max_value=6))
    positional = [draw(VALUES[PARAMETERS[k]] if k < 4 else numbers()) for k in range(count)]
    keywords = {}
    for _ in range(draw(st.integers(min_value=0, max_value=4))):
        kind = draw(st.sampled_from(["known", "known", "unknown", "long", "other"]))
        if kind == "known":
            name = draw(st.sampled_from(PARAMETERS))
            value = draw(VALUES[name])
        elif kind == "unknown":
            name = draw(st.sampled_from(["bogus", "image", "angles", "Img", "_"]))
            value = draw(numbers())
        elif kind == "long":
            name = "k" * draw(st.integers(min_value=199, max_value=260))
            value = 1
        else:
            keywords[draw(st.sampled_from([7, 2.5, (1,)]))] = 1
            continue
        key = name.encode() if draw(st.booleans()) else name
        keywords[key] = value
    return positional, keywords


def is_shared_constant(value):
    # Before 3.12 the interpreter's cached values (small ints, the empty and one-character
    # strings, the empty tuple) are counted, and any code running meanwhile (a collector, a
    # cache) may hold one for a moment.
    if type(value) in (int, bool):
        return -5 <= value <= 256
    if type(value) in (str, bytes, type(u"")):
        return len(value) <= 1
    return type(value) is tuple and not value


def text_of(key):
    # On 2.7 a bytes key is already the host's str.
    return key.decode() if isinstance(key, bytes) and not isinstance(key, str) else key


def expected_binding_error(positional, keywords):
    """The TypeError message that binding must give, or None when binding succeeds."""
    count = len(positional)
    if count > 4:
        return "rotate_image() takes at most 4 positional arguments ({} given)".format(count)
    remaining = len(keywords)
    for index in range(count, 4):
        name = PARAMETERS[index]
        if remaining > 0 and (name in keywords or name.encode() in keywords):
            remaining -= 1
        elif index < 2:
            return "rotate_image() takes at least 2 positional arguments ({} given)".format(
                index)
    if remaining == 0:
        return None
    for key in keywords:
        if not isinstance(key, (str, bytes)):
            return "rotate_image() keywords must be strings"
        text = text_of(key)
        if text not in PARAMETERS:
            return "rotate_image() got an unexpected keyword argument '{}'".format(text[:200])
        if PARAMETERS.index(text) < count:
            return "rotate_image() got multiple values for keyword argument '{}'".format(text)
    return None


def outcome_of(positional, keywords, through_c):
    """The call's result type or its exception (type, message); the objects are dropped."""
    try:
        if through_c or not all(isinstance(key, str) for key in keywords):
            result = call_through_c(swivel.rotate_image, positional, keywords)
        else:
            result = swivel.rotate_image(*positional, **keywords)
    except Exception as error:  # every failure must be an ordinary exception
        return type(error), str(error)
    return type(result), None


# No example database (database=None): each run explores afresh, whatever earlier runs of any
# host in this directory saved. Hypothesis 4.57, the last release for 2.7, also improves the
# saved examples' "Pareto front" whenever a database is set, with no bound on the time that
# takes: about one run in thirty spent over ten minutes there.
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@settings(max_examples=800, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(calls(), st.booleans())
def test_any_call_ends_ordinarily_and_keeps_its_arguments(call, through_c):
    positional, keywords = call
    # Shared singletons and cached small numbers are referenced from everywhere; their counts
    # move with whatever else the interpreter does.
    watched = [value for value in list(positional) + list(keywords.values()) + list(keywords)
               if sys.getrefcount(value) < 10000 and not is_shared_constant(value)]
    arrays_before = [(value, value.tobytes()) for value in watched if isinstance(value, np.ndarray)]
    # Garbage of earlier examples still holds some of these objects; the collector must not
    # release it in the middle of the measurement. Disabling it is enough: a full collection
    # first would cost 50 ms an example (Hypothesis keeps many objects alive) and changes no
    # count inside the window.
    gc.disable()
    try:
        counts = [sys.getrefcount(value) for value in watched]
        kind, message = outcome_of(positional, keywords, through_c)
        after = [sys.getrefcount(value) for value in watched]
    finally:
        gc.enable()
    assert after == counts
    for value, data in arrays_before:
        assert value.tobytes() == data
    expected = expected_binding_error(positional, keywords)
    if expected is not None:
        assert (kind, message) == (TypeError, expected)
    else:
        assert message is None or not message.startswith(
            ("rotate_image() takes", "rotate_image() got", "rotate_image() keywords"))


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@settings(max_examples=300, deadline=None, database=None)
@given(arrays(), st.floats(min_value=-720, max_value=720, allow_nan=False),
       st.floats(min_value=0.05, max_value=3))
def test_well_formed_images_get_the_canvas_of_their_turn(img, angle, scale):
    if img.ndim < 2 or img.dtype == bool or img.ndim > 3:
        return
    height, width = img.shape[:2]
    radians = np.deg2rad(angle)
    nw = (abs(np.sin(radians) * height) + abs(np.cos(radians) * width)) * scale
    nh = (abs(np.cos(radians) * height) + abs(np.sin(radians) * width)) * scale
    try:
        result = swivel.rotate_image(img, angle, False, scale)
    except Exception:
        assert math.ceil(nw) == 0 or math.ceil(nh) == 0 or img.size == 0
        return
    assert result.shape[:2] == (math.ceil(nh), math.ceil(nw))
    assert result.dtype == img.dtype
