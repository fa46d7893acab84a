"""rotate(img, angle, *, scale, fit, border, fill, interpolation): the turned copies with a
choice of canvas, border and interpolation, their errors, and the function object."""

from __future__ import absolute_import, division, print_function

import ast
import gc
import inspect
import math
import os
import pickle
import sys
import types

import cv2
import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import swivel
from support.files import random_image
from support.standins import call_through_c
from support.tracebacks import module_entries

BORDERS = {"constant": cv2.BORDER_CONSTANT, "replicate": cv2.BORDER_REPLICATE,
           "reflect": cv2.BORDER_REFLECT}
INTERPOLATIONS = {"lanczos": cv2.INTER_LANCZOS4, "cubic": cv2.INTER_CUBIC,
                  "linear": cv2.INTER_LINEAR, "nearest": cv2.INTER_NEAREST}
PARAMETERS = ("img", "angle", "scale", "fit", "border", "fill", "interpolation")


def expand_canvas(extent):
    """The least whole size holding `extent`, with the noise of the sines forgiven: a quarter
    turn's 213.00000000000003 is 213."""
    nearest = round(extent)
    return int(nearest if abs(extent - nearest) <= 1e-9 * max(1, extent) else math.ceil(extent))


def documented_warp(img, angle, scale=1.0, fit="expand", border="constant", fill=0,
                    interpolation="lanczos"):
    """The copy as the README describes it, made with OpenCV directly."""
    h, w = img.shape[:2]
    radians = math.radians(float(angle))
    c, s = abs(math.cos(radians)), abs(math.sin(radians))
    zoom = float(scale)
    if fit == "inside":
        zoom = max(c + s * h / w, c + s * w / h)
    matrix = cv2.getRotationMatrix2D(((w - 1) * 0.5, (h - 1) * 0.5), float(angle), zoom)
    size = (w, h)
    if fit == "expand":
        size = (expand_canvas((c * w + s * h) * scale), expand_canvas((s * w + c * h) * scale))
        matrix[0, 2] += (size[0] - w) * 0.5
        matrix[1, 2] += (size[1] - h) * 0.5
    values = list(fill) if isinstance(fill, (tuple, list)) else [fill]
    values = [float(v) for v in values] * (4 if len(values) == 1 else 1)
    mode = cv2.BORDER_REPLICATE if fit == "inside" else BORDERS[border]
    result = cv2.warpAffine(img, matrix, size, flags=INTERPOLATIONS[interpolation],
                            borderMode=mode, borderValue=tuple(values + [0.0] * (4 - len(values))))
    return result.reshape(result.shape[:2] + img.shape[2:])


def test_signature_records_and_pickle():
    function = swivel.rotate
    assert function.__name__ == "rotate" and function.__module__ == "swivel"
    assert function.__globals__ is vars(swivel) and function.__defaults__ is None
    assert function.__kwdefaults__ == {"scale": 1.0, "fit": "expand", "border": "constant",
                                       "fill": 0, "interpolation": "lanczos"}
    code = function.__code__
    assert code.co_varnames[:7] == PARAMETERS and code.co_argcount == 2
    assert (code.co_filename, code.co_name, code.co_firstlineno) == ("swivel", "rotate", 34)
    assert repr(function).startswith("<function rotate at 0x")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol)) is function


@pytest.mark.py3_only(reason="keyword-only parameters, inspect.signature")
def test_signature_reads_the_keyword_only_parameters():
    assert swivel.rotate.__code__.co_kwonlyargcount == 5
    assert swivel.rotate.__qualname__ == "rotate"
    assert str(inspect.signature(swivel.rotate)) == (
        "(img, angle, *, scale=1.0, fit='expand', border='constant', fill=0, "
        "interpolation='lanczos')")


@pytest.mark.py3_only(reason="the stub's syntax")
def test_the_installed_stub_gives_the_same_signature():
    stub = os.path.join(os.path.dirname(swivel.__file__), "swivel.pyi")
    with open(stub) as source:
        tree = ast.parse(source.read())
    (function,) = [node for node in tree.body
                   if isinstance(node, ast.FunctionDef) and node.name == "rotate"]
    arguments = function.args
    assert [a.arg for a in arguments.args] == ["img", "angle"] and not arguments.defaults
    assert {a.arg: ast.literal_eval(d) for a, d in zip(arguments.kwonlyargs,
                                                      arguments.kw_defaults)} == (
        swivel.rotate.__kwdefaults__)


# expand once took rotate_image's canvas: turned about (w/2, h/2), half a pixel off the pixel
# grid's centre, and one pixel too large at quarter turns (180 degrees of a 320 x 213 image
# was 214 x 320), so that its defaults equalled rotate_image. It turns about the grid's centre
# now, onto the least canvas, centred the same way; rotate_image keeps its own canvas.
@pytest.mark.parametrize("shape", [(13, 20), (20, 13), (9, 9), (1, 7)])
@pytest.mark.parametrize("angle, turns", [(90, 1), (180, 2), (270, 3), (-90, 3), (0, 0),
                                          (450, 1), (30, None), (-123.4, None), (45, None)])
def test_expand_turns_about_the_pixel_grid_s_centre_onto_the_least_canvas(shape, angle, turns):
    img = random_image(7, shape + (3,))
    ones = np.ones(shape, np.float32)
    radians = math.radians(angle)
    c, s = abs(math.cos(radians)), abs(math.sin(radians))
    height, width = shape
    expected = ((shape if turns % 2 == 0 else shape[::-1]) if turns is not None else
                (int(math.ceil(s * width + c * height)), int(math.ceil(c * width + s * height))))
    for interpolation in sorted(INTERPOLATIONS):
        turned = swivel.rotate(img, angle, interpolation=interpolation)
        assert turned.shape[:2] == expected
        if turns is not None:
            assert np.array_equal(turned, np.rot90(img, turns))
        # Centred: the turned weight of a flat image balances on the canvas's centre.
        weight = swivel.rotate(ones, angle, interpolation=interpolation).astype(np.float64)
        rows, columns = np.mgrid[:expected[0], :expected[1]]
        centre = ((weight * columns).sum() / weight.sum(), (weight * rows).sum() / weight.sum())
        assert abs(centre[0] - (expected[1] - 1) / 2.0) < 0.01
        assert abs(centre[1] - (expected[0] - 1) / 2.0) < 0.01


def test_rotate_image_keeps_its_own_canvas():
    img = random_image(2, (213, 320, 3))
    assert swivel.rotate_image(img, 180).shape == (214, 320, 3)
    assert swivel.rotate(img, 180).shape == (213, 320, 3)


@pytest.mark.parametrize(
    "arguments",
    [
        dict(fit="same"),
        dict(fit="same", scale=1.5, border="reflect"),
        dict(fit="inside"),
        dict(fit="inside", interpolation="nearest", border="reflect", fill=9),
        dict(border="replicate", interpolation="cubic"),
        dict(border="reflect", interpolation="linear", scale=0.75),
        dict(fill=(10, 20, 30), interpolation="nearest"),
        dict(fit="same", fill=200.5, interpolation="cubic"),
        dict(fit="same", fill=[7]),
        dict(),
        dict(scale=0.5),
        dict(scale=1.7, interpolation="nearest"),
    ],
    ids=lambda arguments: ",".join("{}={}".format(*item) for item in sorted(arguments.items())),
)
def test_copies_are_the_documented_warp(arguments):
    img = random_image(4, (29, 41, 3))
    for angle in (17.5, -100, 270):
        assert np.array_equal(swivel.rotate(img, angle, **arguments),
                              documented_warp(img, angle, **arguments))


@pytest.mark.parametrize("interpolation", sorted(INTERPOLATIONS))
@pytest.mark.parametrize("angle, turns", [(90, 1), (180, 2), (270, 3), (-90, 3), (0, 0)])
def test_quarter_turns_of_a_square_move_every_pixel_onto_a_pixel(interpolation, angle, turns):
    img = random_image(6, (9, 9, 3))
    for fit in ("same", "inside"):
        result = swivel.rotate(img, angle, fit=fit, interpolation=interpolation)
        assert np.array_equal(result, np.rot90(img, turns))


def test_inside_of_a_half_turn_keeps_every_pixel_of_an_oblong():
    img = random_image(8, (10, 16, 3))
    assert np.array_equal(swivel.rotate(img, 180, fit="inside"), img[::-1, ::-1])


def test_a_single_fill_covers_every_channel_and_a_list_gives_one_per_channel():
    img = np.full((20, 30, 4), 100, np.uint8)
    assert swivel.rotate(img, 45, fill=7)[0, 0].tolist() == [7, 7, 7, 7]
    assert swivel.rotate(img, 45, fill=(1, 2, 3, 4))[0, 0].tolist() == [1, 2, 3, 4]
    assert swivel.rotate(img[:, :, 0], 45, fill=[250])[0, 0] == 250


class EmptiesItsList(object):
    """A fill entry that, read as a number, empties the list holding it (dropping itself and
    the entries after it), then answers `answer`."""

    def __init__(self, owner, answer):
        self.owner = owner
        self.answer = answer

    def __float__(self):
        del self.owner[:]
        return self.answer


@pytest.mark.parametrize("answer, message", [
    (1.0, None),
    ("one", "rotate() argument 'fill' must be a real number, not EmptiesItsList"),
])
def test_a_fill_list_emptied_by_its_own_entry_is_read_as_it_was_handed_in(answer, message):
    img = np.full((20, 30, 3), 100, np.uint8)
    fill = [None, 2, 3]
    fill[0] = EmptiesItsList(fill, answer)  # the list's reference is the entry's only one
    if message is None:
        assert swivel.rotate(img, 45, fill=fill)[0, 0].tolist() == [1, 2, 3]
    else:
        with pytest.raises(TypeError) as caught:
            swivel.rotate(img, 45, fill=fill)
        assert str(caught.value) == message
        assert [entry[2] for entry in module_entries(caught, "swivel.rotate")] == [36]
    assert fill == []


@pytest.mark.parametrize("dtype, fill", [(np.uint8, 255), (np.uint16, 65535), (np.int16, -7),
                                         (np.float32, 0.25), (np.float64, -1.5)])
@pytest.mark.parametrize("channels", [(), (1,), (3,), (4,)], ids=["2-D", "1", "3", "4"])
@pytest.mark.parametrize("fit", ["expand", "same", "inside"])
def test_element_type_and_channels_are_kept(dtype, fill, channels, fit):
    img = random_image(3, (12, 17) + channels, dtype, high=200)
    result = swivel.rotate(img, 30, fit=fit, fill=fill)
    assert result.dtype == img.dtype and result.shape[2:] == channels
    if fit == "expand":
        assert result[0, 0].tolist() == ([fill] * channels[0] if channels else fill)


def test_alpha_is_turned_with_the_image():
    img = np.zeros((40, 60, 4), np.uint16)
    img[..., :3] = 40000
    img[..., 3] = 65535
    result = swivel.rotate(img, 30, fill=(0, 0, 0, 0))
    centre = result[result.shape[0] // 2, result.shape[1] // 2]
    assert centre.tolist() == [40000, 40000, 40000, 65535]
    assert result[0, 0].tolist() == [0, 0, 0, 0]  # a transparent corner


def test_the_input_is_never_written():
    img = random_image(1, (30, 40, 3))
    before = img.copy()
    for fit in ("expand", "same", "inside"):
        swivel.rotate(img, 33, fit=fit, border="reflect", scale=0.7)
    assert np.array_equal(img, before)


IMG = np.zeros((8, 10, 3), np.uint8)


@pytest.mark.parametrize(
    "positional, keywords, error, message, line",
    [
        ((), {}, TypeError, "rotate() missing 2 required positional arguments: 'img' and 'angle'",
         34),
        ((IMG,), {}, TypeError, "rotate() missing 1 required positional argument: 'angle'", 34),
        ((), {"angle": 3}, TypeError, "rotate() missing 1 required positional argument: 'img'",
         34),
        ((IMG, 30, 1.0), {}, TypeError, "rotate() takes 2 positional arguments but 3 were given",
         34),
        ((IMG, 30), {"img": IMG}, TypeError, "rotate() got multiple values for argument 'img'",
         34),
        ((IMG, 30, 1), {"angle": 3}, TypeError,
         "rotate() got multiple values for argument 'angle'", 34),
        ((IMG, 30), {"crop": True}, TypeError,
         "rotate() got an unexpected keyword argument 'crop'", 34),
        (([[1]], 30), {}, TypeError, "rotate() argument 'img' must be a NumPy array, not list",
         35),
        ((np.zeros((4, 5, 6)), 30), {}, ValueError,
         "rotate() argument 'img' must have the shape (height, width) or (height, width, "
         "channels) with 1 to 4 channels, not (4, 5, 6)", 35),
        ((np.zeros(5), 30), {}, ValueError,
         "rotate() argument 'img' must have the shape (height, width) or (height, width, "
         "channels) with 1 to 4 channels, not (5,)", 35),
        ((np.zeros((0, 5)), 30), {}, ValueError,
         "rotate() argument 'img' must be at least 1 pixel high and wide, not of shape (0, 5)",
         35),
        ((np.zeros((4, 5), np.int32), 30), {}, TypeError,
         "rotate() argument 'img' must hold uint8, uint16, int16, float32 or float64 elements, "
         "not int32", 35),
        ((np.zeros((4, 5), bool), 30), {}, TypeError,
         "rotate() argument 'img' must hold uint8, uint16, int16, float32 or float64 elements, "
         "not bool", 35),
        ((IMG, "30"), {}, TypeError, "rotate() argument 'angle' must be a real number, not str",
         36),
        ((IMG, 1j), {}, TypeError,
         "rotate() argument 'angle' must be a real number, not complex", 36),
        ((IMG, float("inf")), {}, ValueError, "rotate() argument 'angle' must be finite, not inf",
         36),
        ((IMG, 30), {"scale": 0}, ValueError,
         "rotate() argument 'scale' must be positive and finite, not 0", 36),
        ((IMG, 30), {"scale": None}, TypeError,
         "rotate() argument 'scale' must be a real number, not NoneType", 36),
        ((IMG, 30), {"fit": "crop"}, ValueError,
         "rotate() argument 'fit' must be 'expand', 'same' or 'inside', not 'crop'", 36),
        ((IMG, 30), {"fit": True}, TypeError,
         "rotate() argument 'fit' must be 'expand', 'same' or 'inside', not bool", 36),
        ((IMG, 30), {"border": "wrap"}, ValueError,
         "rotate() argument 'border' must be 'constant', 'replicate' or 'reflect', not 'wrap'",
         36),
        ((IMG, 30), {"fill": "black"}, TypeError,
         "rotate() argument 'fill' must be a real number or a sequence of them, one per "
         "channel, not str", 36),
        ((IMG, 30), {"fill": (1, 2)}, ValueError,
         "rotate() argument 'fill' must hold one value, or one per channel (3), not 2", 36),
        ((IMG[:, :, 0], 30), {"fill": (1, 2, 3)}, ValueError,
         "rotate() argument 'fill' must hold one value, or one per channel (1), not 3", 36),
        ((IMG, 30), {"fill": (1, "2", 3)}, TypeError,
         "rotate() argument 'fill' must be a real number, not str", 36),
        ((IMG, 30), {"interpolation": "area"}, ValueError,
         "rotate() argument 'interpolation' must be 'lanczos', 'cubic', 'linear' or 'nearest', "
         "not 'area'", 36),
    ],
)
def test_bad_arguments_are_named_with_what_they_may_be(positional, keywords, error, message,
                                                       line):
    with pytest.raises(error) as caught:
        swivel.rotate(*positional, **keywords)
    assert str(caught.value) == message
    assert [entry[2] for entry in module_entries(caught, "swivel.rotate")] == [line]


def test_keywords_that_are_no_strings_are_refused():
    with pytest.raises(TypeError, match=r"^rotate\(\) keywords must be strings$"):
        call_through_c(swivel.rotate, (IMG, 30), {7: 1})


@pytest.mark.parametrize("name, line", [("np", 35), ("cv2", 39)])
def test_each_collaborator_is_looked_up_at_its_step(monkeypatch, name, line):
    monkeypatch.delitem(vars(swivel), name)
    with pytest.raises(NameError, match="^name '{}' is not defined$".format(name)) as caught:
        swivel.rotate(IMG, 30)
    assert [entry[2] for entry in module_entries(caught, "swivel.rotate")] == [line]


def test_opencv_is_fetched_anew_at_every_call(monkeypatch):
    fetched = []

    class Recorder(types.ModuleType):
        def __getattribute__(self, name):
            fetched.append(name)
            return getattr(cv2, name)

    monkeypatch.setitem(vars(swivel), "cv2", Recorder("cv2"))
    for _ in range(2):
        swivel.rotate(IMG, 30, fit="same", border="reflect", interpolation="cubic")
    assert fetched == ["warpAffine", "INTER_CUBIC", "BORDER_REFLECT"] * 2


# The fill that no input pixel has: the top of the range, above every value drawn. With
# nearest, a copy holds only input values; with linear, values between the input's least and
# greatest; and a flat image stays flat under every interpolation.
@settings(max_examples=200, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(st.integers(1, 24), st.integers(1, 24), st.sampled_from([(), (1,), (3,), (4,)]),
       st.sampled_from([np.uint8, np.uint16]), st.floats(-720, 720, allow_nan=False),
       st.floats(0.2, 3), st.sampled_from(sorted(INTERPOLATIONS)),
       st.sampled_from(sorted(BORDERS)), st.integers(0, 100), st.booleans())
def test_inside_leaves_no_pixel_of_the_border(height, width, channels, dtype, angle, scale,
                                              interpolation, border, seed, flat):
    fill = np.iinfo(dtype).max
    shape = (height, width) + channels
    img = (np.full(shape, 77, dtype) if flat
           else random_image(seed, shape, dtype, high=int(fill) // 3))
    result = swivel.rotate(img, angle, scale=scale, fit="inside", border=border, fill=fill,
                           interpolation=interpolation)
    assert result.shape == img.shape and result.dtype == img.dtype
    assert not (result == fill).any()
    if flat:
        assert (result == 77).all()
    elif interpolation == "nearest":
        assert np.isin(result, img).all()
    elif interpolation == "linear":
        assert img.min() <= result.min() and result.max() <= img.max()


def is_shared_constant(value):
    # Cached small numbers and short strings are referenced from everywhere before 3.12.
    if type(value) in (int, bool):
        return -5 <= value <= 256
    if type(value) in (str, bytes, type(u"")):
        return len(value) <= 1
    return type(value) is tuple and not value


VALUES = {
    "img": st.sampled_from([IMG, IMG[:, :, :1], np.zeros((3, 4), np.float32), None, [[0]],
                            np.zeros((2, 2, 9), np.uint8), np.zeros((3, 3), np.int64)]),
    "angle": st.one_of(st.floats(-720, 720), st.sampled_from([30, None, "5", float("inf")])),
    "scale": st.one_of(st.floats(-2, 3), st.sampled_from([1, None, "2", 1j])),
    "fit": st.sampled_from(["expand", "same", "inside", u"inside", b"same", "x", 3]),
    "border": st.sampled_from(["constant", "replicate", "reflect", "wrap", None]),
    "fill": st.sampled_from([0, 255, -1.5, (1, 2, 3), [4], (), "red", (1, None, 3), [[1]]]),
    "interpolation": st.sampled_from(["lanczos", "cubic", "linear", "nearest", "area", 0]),
}


@st.composite
def calls(draw):
    """Positional arguments and a keyword mapping with known, unknown, repeated (bytes and str)
    and non-string keys."""
    count = draw(st.integers(0, 3))
    positional = [draw(VALUES[PARAMETERS[k]] if k < 2 else VALUES["fill"]) for k in range(count)]
    keywords = {}
    for _ in range(draw(st.integers(0, 4))):
        kind = draw(st.sampled_from(["known", "known", "known", "unknown", "other"]))
        if kind == "other":
            keywords[draw(st.sampled_from([7, (1,)]))] = 1
            continue
        name = draw(st.sampled_from(PARAMETERS if kind == "known" else ("crop", "Fit", "_")))
        key = name.encode() if draw(st.booleans()) else name
        keywords[key] = draw(VALUES.get(name, VALUES["fill"]))
    return positional, keywords


def expected_binding_error(positional, keywords):
    """The TypeError that binding gives, in the order of the host's own checks."""
    bound = set(range(min(len(positional), 2)))
    for key in keywords:
        if not isinstance(key, (str, bytes, type(u""))):
            return "rotate() keywords must be strings"
        text = key.decode() if isinstance(key, bytes) and not isinstance(key, str) else key
        if text not in PARAMETERS:
            return "rotate() got an unexpected keyword argument '{}'".format(text)
        if PARAMETERS.index(text) in bound:
            return "rotate() got multiple values for argument '{}'".format(text)
        bound.add(PARAMETERS.index(text))
    if len(positional) > 2:
        return "rotate() takes 2 positional arguments but {} were given".format(len(positional))
    missing = [name for index, name in enumerate(PARAMETERS[:2]) if index not in bound]
    if len(missing) == 2:
        return "rotate() missing 2 required positional arguments: 'img' and 'angle'"
    if missing:
        return "rotate() missing 1 required positional argument: '{}'".format(missing[0])
    return None


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@settings(max_examples=300, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(calls())
def test_any_call_ends_ordinarily_and_keeps_its_arguments(call):
    positional, keywords = call
    watched = [value for value in list(positional) + list(keywords.values()) + list(keywords)
               if sys.getrefcount(value) < 10000 and not is_shared_constant(value)]
    gc.disable()
    try:
        counts = [sys.getrefcount(value) for value in watched]
        try:
            call_through_c(swivel.rotate, positional, keywords)
            outcome = None
        except Exception as error:  # every failure must be an ordinary exception
            outcome = (type(error), str(error))
        after = [sys.getrefcount(value) for value in watched]
    finally:
        gc.enable()
    assert after == counts
    expected = expected_binding_error(positional, keywords)
    if expected is not None:
        assert outcome == (TypeError, expected)
    elif outcome is not None:
        assert outcome[0] in (TypeError, ValueError) and outcome[1].startswith(
            "rotate() argument '")
