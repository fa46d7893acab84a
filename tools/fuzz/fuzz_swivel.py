"""Coverage-guided fuzzing of swivel.rotate_image, swivel.rotate, boxfit.resize and
trimmer.crop_rect_center.

`make fuzz` runs this under atheris with the module built for libFuzzer and AddressSanitizer
(the sanitizer's runtime preloaded). Every input is decoded into one call with hostile
arguments (the objects of hostile.py beside it). An ordinary exception is a fine outcome; a finding is a crash or sanitizer report,
a SystemError (a C function that failed without an exception, or returned with one set), a
reference count of an argument that moved, or an input array whose bytes changed.

    python tools/fuzz/fuzz_swivel.py [libFuzzer options] CORPUS_DIR...   # fuzz
    python tools/fuzz/fuzz_swivel.py --replay FILE_OR_DIR...            # each input once

The replay needs no instrumented build (under one, the sanitizer runtime is preloaded as for
fuzzing); it is how the coverage figure and a reproduction of a finding are made.
tools/fuzz/README.md tells how to run it, replay a finding and renew the seeds.
"""

import decimal
import fractions
import gc
import math
import operator
import os
import sys
import types
import warnings

import atheris

# The siblings are pure Python: their bytecode is instrumented so that their branches guide
# the search too. swivel imports trimmer and boxfit itself, so they are imported first.
with atheris.instrument_imports(include=["boxfit", "trimmer"]):
    import boxfit
    import trimmer

import cv2
import numpy as np

import swivel

# One OpenCV thread, as the command's workers run it: the warp's calls then take swivel's own
# kernel wherever an array is one it takes, so its checks of hostile arrays are fuzzed too.
cv2.setNumThreads(1)

# The stand-ins that the suites pass too, from the suites' own helpers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tests"))
from support.standins import RaisingShape, RaisingTruth, Shaped, call_through_c  # noqa: E402

from hostile import (ERRORS, BadIterator, Bail, Budget, ChangingShape, ChoiceText,  # noqa: E402
                     FakeShapeArray, Hostile, KeyText, LyingList, LyingSequence, Meddler,
                     SelfIterating, ShapeList, ShapeTuple, Sized, SlicingTuple, Subscript,
                     WrongTruth, meddled)

# Each call is small: a few dozen pixels a side, a canvas of at most a few megabytes.
MAX_SIDE = 40
MAX_ELEMENTS = 1 << 14
MAX_CANVAS_BYTES = 4 << 20
MAX_CANVAS_SIDE = 1024

ROTATE_IMAGE_PARAMETERS = ("img", "angle", "crop", "scale")
DTYPES = [
    np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64,
    np.float16, np.float32, np.float64, np.longdouble, np.complex64, np.complex128,
    np.clongdouble, np.dtype(">u2"), np.dtype(">f4"), np.dtype(">f8"), np.dtype("<i2"),
    np.dtype("M8[s]"), np.dtype("m8[ms]"), np.dtype("V3"), np.dtype("S2"), np.dtype("U2"),
    np.dtype([("a", "u1"), ("b", "<f4")]), np.dtype(("u1", (2,))), object,
]
try:
    DTYPES.append(np.dtypes.StringDType())
except AttributeError:
    pass


class Reader(object):
    """The fuzzer's bytes as choices."""

    def __init__(self, data):
        self.fdp = atheris.FuzzedDataProvider(data)

    def int_in(self, low, high):
        return self.fdp.ConsumeIntInRange(low, high)

    def pick(self, options):
        return options[self.fdp.ConsumeIntInRange(0, len(options) - 1)]

    def flag(self):
        return self.fdp.ConsumeBool()

    def real(self):
        return self.fdp.ConsumeFloat()

    def small_real(self):
        return self.fdp.ConsumeFloatInRange(-720.0, 720.0)

    def big_int(self):
        return self.fdp.ConsumeInt(self.int_in(1, 20))

    def data(self, count):
        return self.fdp.ConsumeBytes(count)


def hostile_number(r):
    error = r.pick(ERRORS)
    return Hostile(r.fdp.ConsumeFloatInRange(-8.0, 8.0), Budget(r.int_in(0, 40), error),
                   r.pick([0, 0, 0, 1, 2, 3]))


def make_number(r):
    """An angle, a scale or a shape entry: numbers of every kind and things that are not."""
    kind = r.int_in(0, 24)
    if kind <= 3:
        return r.small_real()
    if kind == 4:
        return r.real()
    if kind == 5:
        return r.int_in(-720, 720)
    if kind == 6:
        return r.big_int() << r.int_in(0, 1100)
    if kind == 7:
        return r.pick([float("nan"), float("inf"), -float("inf"), 0.0, -0.0, 1e308, -1e308,
                       5e-324, 0, 1, -1, True, False, 2 ** 63, -(2 ** 63), 2 ** 64])
    if kind == 8:
        scalar = r.pick([np.float16, np.float32, np.float64, np.longdouble, np.int8, np.uint8,
                         np.int16, np.uint32, np.int64, np.uint64, np.bool_])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                return scalar(r.small_real())
            except Exception:
                return scalar(0)
    if kind == 9:
        return complex(r.fdp.ConsumeFloatInRange(-90, 90), r.fdp.ConsumeFloatInRange(-90, 90))
    if kind == 10:
        return np.complex128(complex(r.small_real(), r.fdp.ConsumeFloatInRange(-90, 90)))
    if kind == 11:
        return np.array(r.small_real(), dtype=r.pick([np.float64, np.float32, np.int32, object]))
    if kind == 12:
        count = r.int_in(0, 3)
        return np.array([r.small_real() for _ in range(count)],
                        dtype=r.pick([np.float64, np.float32, object]))
    if kind == 13:
        return np.full((r.int_in(1, 2), r.int_in(1, 2)), r.small_real())
    if kind <= 16:
        return hostile_number(r)
    if kind == 17:
        return fractions.Fraction(r.int_in(-900, 900), r.int_in(1, 7))
    if kind == 18:
        return decimal.Decimal(r.pick(["1.5", "NaN", "sNaN", "-Infinity", "1e999999", "0"]))
    if kind == 19:
        return r.pick(["30", b"30", u"\u0661", "", None, [], (), [1.0], (2, 3), {}, set(),
                       Ellipsis, NotImplemented, object(), swivel, len])
    if kind == 20:
        return r.pick([RaisingTruth(r.pick(ERRORS)), WrongTruth(), Sized(r.int_in(0, 3))])
    if kind == 21:
        return np.float64(r.real())
    if kind == 22:
        return r.pick([2.0 ** 1023, 2.0 ** -1074, 1e30, 1e-30, 1e15, 180.0, 90.0, 360.0 * 1e20])
    return r.int_in(-3, 3)


def shape_item(r):
    if r.int_in(0, 3):
        return r.int_in(0, 12)
    return make_number(r)


def shape_value(r):
    """Every kind of value the `shape` attribute might hold."""
    count = r.pick([0, 1, 2, 2, 2, 3, 3, 4, 5])
    items = [shape_item(r) for _ in range(count)]
    kind = r.int_in(0, 21)
    if kind <= 3:
        return tuple(items)
    if kind == 4:
        return list(items)
    if kind == 5:
        return ShapeTuple(items)
    if kind == 6:
        return ShapeList(items)
    if kind == 7:
        value = SlicingTuple(items)
        value.answer = r.pick([tuple(items[:2]), list(items), iter(items), items and items[0],
                               None, "ab", np.array(items, dtype=object), range(count)])
        return value
    if kind == 8:
        return Subscript(r.pick([tuple(items), list(items), ShapeTuple(items), "xy", 5, None,
                                 {1: 2}, np.arange(count), range(count), r.pick(ERRORS),
                                 lambda: iter(items), lambda: (x for x in items)]))
    if kind == 9:
        return SelfIterating(r.int_in(0, 4), r.pick([None, None] + list(ERRORS)))
    if kind == 10:
        return BadIterator()
    if kind == 11:
        return iter(items)
    if kind == 12:
        return (x for x in items)
    if kind == 13:
        return r.pick(["ab", "", b"xy", bytearray(b"abc"), memoryview(b"ab"), range(count),
                       {0: 1}, {"a", "b"}, None, 7, 2.5])
    if kind == 14:
        return np.array(items, dtype=object)
    if kind == 15:
        return np.arange(count)
    if kind == 16:
        return tuple(hostile_number(r) for _ in range(count))
    return tuple(r.int_in(0, 12) for _ in range(count))


def fill(r, array):
    """Writes fuzz bytes (repeated) over a fresh array's memory."""
    if array.dtype.kind == "T":
        if array.size:
            array[...] = r.pick(["", "ab", "\u00e9" * 40])
        return
    if array.dtype.hasobject:
        flat = array.reshape(-1)
        for k in range(flat.size):
            flat[k] = r.pick([0, 1.5, None, "x", float("nan"), 2 ** 70])
        return
    if array.nbytes == 0 or not array.flags.c_contiguous:
        return
    data = r.data(r.int_in(0, 64))
    if data:
        raw = np.frombuffer(data, np.uint8)
        array.reshape(-1).view(np.uint8)[...] = np.resize(raw, array.nbytes)


def any_channels(r):
    return r.pick([0, 1, 2, 3, 3, 4, 4, 5, 512, 513, r.int_in(0, 600)])


ANY_NDIMS = (0, 1, 2, 2, 3, 3, 3, 3, 4, 5)


def make_array(r, dtypes=DTYPES, ndims=ANY_NDIMS, channels=any_channels):
    """Arrays of every dtype, layout, size and channel count that NumPy can make, small; a
    caller may narrow the dtypes, the number of axes and the size of the axes past two."""
    dtype = np.dtype(r.pick(dtypes))
    ndim = r.pick(ndims)
    shape = [r.int_in(0, MAX_SIDE) if k < 2 else channels(r) for k in range(ndim)]
    if dtype.subdtype is not None:
        # NumPy makes an array of a subarray type one of its element type with the subarray's
        # axes appended: the layouts below work on that shape.
        dtype, axes = dtype.subdtype
        shape += list(axes)
        ndim = len(shape)
    # The bound counts an empty axis as 1: an array with one zero among large axes holds no
    # element, but its nested list (the harness's comparison) has one per outer index.
    limit = max(1, MAX_ELEMENTS // max(1, dtype.itemsize // 4))
    while int(np.prod([max(1, side) for side in shape])) > limit:
        biggest = shape.index(max(shape))
        shape[biggest] //= 2
    layout = r.int_in(0, 9)
    if layout == 0:
        array = np.empty(shape, dtype)
        fill(r, array)
        array = np.asfortranarray(array)
    elif layout == 1 and ndim:
        # Non-contiguous: every other element along one axis of a larger array.
        axis = r.int_in(0, ndim - 1)
        bigger = list(shape)
        bigger[axis] *= 2
        array = np.empty(bigger, dtype)
        fill(r, array)
        index = [slice(None)] * ndim
        index[axis] = slice(r.int_in(0, 1), None, 2)
        array = array[tuple(index)]
    elif layout == 2 and ndim:
        array = np.empty(shape, dtype)
        fill(r, array)
        index = tuple(slice(None, None, -1) if r.flag() else slice(None) for _ in range(ndim))
        array = array[index]
    elif layout == 3 and ndim:
        array = np.empty(shape, dtype)
        fill(r, array)
        order = list(range(ndim))
        order.reverse()
        array = array.transpose(order)
    elif layout == 4 and ndim:
        # Zero strides: one row repeated without copying; read-only.
        small = np.empty([1] + shape[1:], dtype)
        fill(r, small)
        array = np.broadcast_to(small, shape)
    elif layout == 5 and not dtype.hasobject and dtype.kind != "T" and dtype.itemsize > 1:
        # Misaligned: the data starts one byte into its buffer.
        count = int(np.prod(shape))
        buffer = bytearray(count * dtype.itemsize + 1)
        array = np.frombuffer(buffer, dtype, count, 1).reshape(shape)
    elif layout == 6:
        array = np.empty(shape, dtype)
        fill(r, array)
        array.flags.writeable = False
    elif layout == 7 and ndim == 2 and not dtype.hasobject:
        array = np.asmatrix(np.zeros(shape, dtype))
    elif layout == 8 and ndim:
        array = np.ma.masked_array(np.zeros(shape, dtype), mask=r.flag())
    else:
        array = np.empty(shape, dtype)
        fill(r, array)
    if r.int_in(0, 15) == 0 and ndim:
        array = array.view(FakeShapeArray)
        array.fake = tuple(r.int_in(0, MAX_SIDE) for _ in range(r.int_in(0, 4)))
    return array


def make_image(r):
    kind = r.int_in(0, 9)
    if kind <= 5:
        return make_array(r)
    if kind <= 7:
        return Shaped(shape_value(r))
    if kind == 8:
        return r.pick([RaisingShape(r.pick(ERRORS)), ChangingShape(), None, 3, "img", b"img",
                       [[1, 2], [3, 4]], (), object()])
    return np.zeros(r.pick([(4, 5, 3), (4, 5), (1, 1), (0, 3, 3)]), np.uint8)


def make_crop(r):
    return r.pick([False, True, 0, 1, "", "yes", None, [], [0], np.bool_(True), np.bool_(False),
                   np.array([True, False]), np.array([]), np.array([[1]]), WrongTruth(),
                   RaisingTruth(r.pick(ERRORS)), Sized(r.int_in(0, 2)), Sized(-1),
                   Sized(2 ** 65), hostile_number(r), float("nan"), 0.0])


def make_rotate_image_value(r, name):
    if name == "img":
        return make_image(r)
    if name == "crop":
        return make_crop(r)
    return make_number(r)


def make_key(r, name):
    kind = r.int_in(0, 5)
    if kind <= 2:
        return name
    if kind == 3:
        return name.encode("utf-8", "surrogatepass")
    key = KeyText(name)
    key.hostile = kind == 5
    return key


def make_call(r, parameters, make, positional_counts, keyword_counts, unknown):
    """Positional arguments, then keywords: known, unknown (from `unknown`), repeated, bytes,
    other str types and keys that are no strings (these only from C). A positional argument
    past the parameters is another angle."""
    positional = [make(r, parameters[k] if k < len(parameters) else "angle")
                  for k in range(r.pick(positional_counts))]
    keywords = {}
    for _ in range(r.pick(keyword_counts)):
        kind = r.int_in(0, 9)
        if kind <= 5:
            name = r.pick(parameters)
            keywords[make_key(r, name)] = make(r, name)
        elif kind == 6:
            keywords[make_key(r, r.pick(unknown + ["\u00e9", "\ud800",
                                                   "k" * r.int_in(190, 260)]))] = 1
        elif kind == 7:
            keywords[r.pick([7, 2.5, (1,), None, b"\xff\xfe"])] = 1
        else:
            # The parameters not given by position, so that more calls get past binding.
            for name in parameters[len(positional):]:
                keywords.setdefault(name, make(r, name))
    for key in keywords:
        if isinstance(key, KeyText) and key.hostile:
            key.armed = True
    return positional, keywords


def make_rotate_image_call(r):
    return make_call(r, ROTATE_IMAGE_PARAMETERS, make_rotate_image_value,
                     [0, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6],
                     [0, 0, 0, 1, 1, 2, 3, 4], ["bogus", "image", "Img", "_", "", "img\x00"])


def canvas_bytes(img, angle, scale):
    """The bytes of the canvas rotate_image would ask cv2 for, following its own arithmetic;
    None when that arithmetic fails (and so does the call, before any canvas)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with np.errstate(all="ignore"):
                h, w = img.shape[:2]
                rangle = np.deg2rad(angle)
                nw = (abs(np.sin(rangle) * h) + abs(np.cos(rangle) * w)) * scale
                nh = (abs(np.cos(rangle) * h) + abs(np.sin(rangle) * w)) * scale
                width = int(math.ceil(nw))
                height = int(math.ceil(nh))
        real = np.asarray(img)
        channels = int(np.prod(real.shape[2:]))
        return abs(width) * abs(height) * max(1, channels) * real.dtype.itemsize, width, height
    except (Exception, Bail):
        return None


def rotate_image_bounded(values):
    """True when a call with these values can only ask for a small canvas."""
    img, angle, scale = values.get("img"), values.get("angle"), values.get("scale", 1.0)
    if not isinstance(img, np.ndarray) or isinstance(angle, Hostile) or \
            isinstance(scale, Hostile):
        # Stand-in images never reach the canvas; hostile numbers are clipped small.
        return True
    return small_canvas(canvas_bytes(img, angle, scale))


def small_canvas(measured):
    """True for the (bytes, width, height) of a canvas within the limits, or for None."""
    if measured is None:
        return True
    size, width, height = measured
    if max(abs(width), abs(height)) >= 2 ** 31:
        # cv2 refuses a canvas side beyond its int before it allocates anything.
        return True
    return size <= MAX_CANVAS_BYTES and abs(width) <= MAX_CANVAS_SIDE and \
        abs(height) <= MAX_CANVAS_SIDE


def named_values(parameters, positional, keywords):
    """The value each parameter would be bound to: by position, else by a keyword's text. A str
    and a bytes keyword of one text bind one parameter, where rotate_image keeps the later."""
    values = {}
    for key, value in keywords.items():
        if isinstance(key, (str, bytes)):
            text = key.decode("latin-1") if isinstance(key, bytes) else str(key)
            values[text] = value
    values.update(zip(parameters, positional))
    return values


ROTATE_PARAMETERS = ("img", "angle", "scale", "fit", "border", "fill", "interpolation")
ROTATE_CHOICES = {
    "fit": ("expand", "same", "inside"),
    "border": ("constant", "replicate", "reflect"),
    "interpolation": ("lanczos", "cubic", "linear", "nearest"),
}
# Texts that name no choice of the parameter: near misses, other parameters' choices, texts
# that no ASCII comparison can match, and one long enough to be cut in a message.
WRONG_TEXTS = ["", "Expand", "SAME", " inside", "same ", "expand\x00", "same\x00x", "lanczos4",
               "crop", "wrap", "area", "\u00e9", "\ud800", "\u017fame", "k" * 300] + \
    [text for texts in ROTATE_CHOICES.values() for text in texts]
# The element types rotate takes, by name, native and byte-swapped (whose name is the same).
ROTATE_DTYPES = [np.uint8, np.uint16, np.int16, np.float32, np.float64, np.dtype(">u2"),
               np.dtype(">i2"), np.dtype(">f4"), np.dtype(">f8")]


def fill_item(r):
    kind = r.int_in(0, 5)
    if kind <= 1:
        return r.int_in(0, 255)
    if kind == 2:
        return r.small_real()
    if kind == 3:
        return hostile_number(r)
    return make_number(r)


def make_fill(r):
    """A number, a sequence of 0 to 6 of them (whose entries may raise, or whose length and
    iteration lie, or that change under the reading), an array or a text."""
    kind = r.int_in(0, 11)
    if kind <= 2:
        return make_number(r)
    items = [fill_item(r) for _ in range(r.pick([0, 1, 1, 1, 2, 3, 3, 4, 4, 5, 6]))]
    if kind <= 5:
        return tuple(items) if r.flag() else items
    if kind == 6:
        value = LyingList(items)
        value.length = r.pick([0, 1, 3, 4, -1, 2 ** 62, 2 ** 70, "3", TypeError, Bail])
        value.yields = r.pick([items, items[:1], items * 2, [fill_item(r)], ()])
        value.end = r.pick([None, None] + list(ERRORS))
        return value
    if kind == 7:
        return LyingSequence(items, r.pick([0, 1, 3, 4, 5, -1, 2 ** 62, None, OverflowError]),
                             r.pick([IndexError, IndexError, StopIteration] + list(ERRORS)))
    if kind == 8:
        owner = list(items)
        for _ in range(r.int_in(1, 3)):
            owner.insert(r.int_in(0, len(owner)),
                         Meddler(owner, r.int_in(0, 3),
                                 r.pick([1.0, 0.0, 7.5, "not a float", None] + list(ERRORS))))
        return owner
    if kind == 9:
        if r.flag():
            return make_array(r)
        dtype = r.pick([np.float64, np.float32, np.uint8, np.int64, object])
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return np.array([x for x in items if type(x) in (int, float)], dtype)
        except (OverflowError, ValueError):
            return np.zeros(len(items), dtype)
    if kind == 10:
        return r.pick(["", "0", "255", "\u0661", b"", b"\x00\x01\x02", bytearray(b"\x07\x08\x09"),
                       memoryview(b"\x01"), np.str_("1"), KeyText("0"), range(3), {0: 1},
                       {1.0}, iter([1.0]), None])
    return r.int_in(0, 255)


def make_choice(r, name):
    """fit, border or interpolation: its texts as str, bytes and str subclasses, wrong texts,
    other bytes-like values and values that are no strings."""
    text = r.pick(ROTATE_CHOICES[name])
    kind = r.int_in(0, 11)
    if kind <= 4:
        return text
    if kind == 5:
        return text.encode("ascii")
    if kind == 6:
        value = ChoiceText(text if r.flag() else r.pick(WRONG_TEXTS))
        value.mode = r.int_in(0, 2)
        value.error = r.pick(ERRORS)
        return value
    if kind == 7:
        return np.str_(text)
    if kind <= 9:
        return r.pick(WRONG_TEXTS)
    if kind == 10:
        return r.pick([b"\xff", b"", text.encode("utf-16-le"), bytearray(text.encode("ascii")),
                       memoryview(text.encode("ascii")), [text], (text,), {text: 1},
                       iter([text]), None])
    return make_number(r)


def rotate_channels(r):
    return r.pick([1, 1, 2, 3, 3, 4, 4, 5])


def make_rotate_img(r):
    # Mostly arrays that rotate takes, in every layout; the rest as rotate_image gets them.
    if r.int_in(0, 2):
        return make_array(r, ROTATE_DTYPES, (2, 2, 3, 3, 3), rotate_channels)
    return make_image(r)


def make_rotate_value(r, name):
    if name == "img":
        return make_rotate_img(r)
    if name in ROTATE_CHOICES:
        return make_choice(r, name)
    if name == "fill":
        return make_fill(r)
    if name == "scale" and r.flag():
        return r.fdp.ConsumeFloatInRange(0.05, 4.0)
    return make_number(r)


def make_rotate_call(r):
    """rotate's calls: two parameters are taken by position (more, up to every parameter, are
    refused), rotate_image's own names among the unknown keywords."""
    return make_call(r, ROTATE_PARAMETERS, make_rotate_value,
                     [0, 1, 2, 2, 2, 2, 2, 2, 3, 3, 4, 7],
                     [0, 0, 1, 1, 2, 2, 3, 4, 5, 6],
                     ["crop", "bogus", "Fit", "fill_", "", "fit\x00"])


def real_value(value):
    """The float that rotate reads from an angle or a scale, or None when it reads none (the
    call then fails before any canvas). float() takes more than rotate does, never less."""
    if isinstance(value, Hostile):
        # What its __float__ answers, read without spending its budget.
        return value.value
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return float(value)
    except (Exception, Bail):
        return None


def choice_text(value):
    """The text rotate compares a choice by: a str's own characters or a bytes' bytes."""
    if isinstance(value, str):
        return str.__str__(value)
    if isinstance(value, bytes):
        return bytes(value).decode("latin-1")
    return None


def input_canvas_bytes(img):
    """The canvas of fit "same" and "inside": the input's height and width as its shape reads,
    with the channels and element size of the array that OpenCV is handed."""
    try:
        h, w = img.shape[:2]
        real = np.asarray(img)
        channels = int(np.prod(real.shape[2:]))
        return abs(int(w)) * abs(int(h)) * max(1, channels) * real.dtype.itemsize, int(w), int(h)
    except (Exception, Bail):
        return None


def rotate_bounded(values):
    """True when a call of rotate with these values can only ask for a small canvas: the one of
    rotate_image from the floats read for "expand", the input's size otherwise."""
    img = values.get("img")
    if not isinstance(img, np.ndarray):
        return True
    angle, scale = real_value(values.get("angle")), real_value(values.get("scale", 1.0))
    if angle is None or scale is None or not math.isfinite(angle) or \
            not (0 < scale < float("inf")):
        return True
    if choice_text(values.get("fit", "expand")) in ("same", "inside"):
        return small_canvas(input_canvas_bytes(img))
    return small_canvas(canvas_bytes(img, angle, scale))


class Callee(object):
    """One of swivel's two functions as the fuzzer calls it: its parameters, how its calls are
    made, and the test that a call's values can only ask for a small canvas."""

    def __init__(self, function, parameters, make_call, bounded):
        self.function = function
        self.parameters = parameters
        self.make_call = make_call
        self.bounded = bounded


ROTATE_IMAGE = Callee(swivel.rotate_image, ROTATE_IMAGE_PARAMETERS, make_rotate_image_call,
                      rotate_image_bounded)
ROTATE = Callee(swivel.rotate, ROTATE_PARAMETERS, make_rotate_call, rotate_bounded)


def call_case(r, callee):
    """A call of `callee`, from Python or, for keywords Python refuses to pass, from C."""
    positional, keywords = callee.make_call(r)
    values = named_values(callee.parameters, positional, keywords)
    if not callee.bounded(values):
        return None
    through_c = r.flag() or not all(type(key) is str or isinstance(key, KeyText)
                                    for key in keywords)

    def call():
        if through_c:
            return call_through_c(callee.function, positional, keywords)
        return callee.function(*positional, **keywords)

    arguments = list(positional) + list(keywords.values()) + list(keywords)
    # A plain sequence's entries too: an entry read and kept (a fill's, an angle's) would show
    # there.
    entries = [item for value in arguments if type(value) in (tuple, list) and not meddled(value)
               for item in value]
    return call, [value for value in arguments if not meddled(value)] + entries


def rotate_image_case(r):
    return call_case(r, ROTATE_IMAGE)


def rotate_case(r):
    return call_case(r, ROTATE)


def size_value(r):
    kind = r.int_in(0, 5)
    if kind <= 2:
        return r.int_in(-2, 64)
    if kind == 3:
        return r.pick([True, False, np.int64(3), np.uint8(2), 2.0, "3", None, 2 ** 70,
                       -(2 ** 70), np.array(3), np.array([3])])
    if kind == 4:
        return hostile_number(r)
    return r.int_in(0, 3)


def boxfit_case(r):
    img, width, height = make_image(r), size_value(r), size_value(r)
    mode = r.pick([0, 1, 0, 1, True, False, 2, -1, 0.0, 1.0, np.int64(1), "1", None,
                   hostile_number(r), float("nan")])
    try:
        # The canvas is height x width x the image's trailing axes; NumPy refuses one beyond
        # its address space before it allocates anything.
        real = np.asarray(img)
        size = abs(operator.index(width) * operator.index(height)) * real.dtype.itemsize * \
            max(1, int(np.prod(real.shape[2:])))
        if MAX_CANVAS_BYTES < size < 2 ** 63:
            return None
    except (Exception, Bail):
        pass
    if r.flag():
        return (lambda: boxfit.resize(img, width, height, mode)), [img, width, height, mode]
    return (lambda: boxfit.resize(img=img, width=width, height=height, mode=mode)), \
        [img, width, height, mode]


def trimmer_case(r):
    img, w, h = make_image(r), size_value(r), size_value(r)
    if r.int_in(0, 3) == 0:
        w, h = r.big_int(), r.big_int()
    return (lambda: trimmer.crop_rect_center(img, w, h)), [img, w, h]


def shared(value):
    """Singletons, cached small integers, NumPy's two booleans, modules and builtins: referenced
    from everywhere, so their counts move with whatever else the interpreter does."""
    if value is None or value is Ellipsis or value is NotImplemented or \
            isinstance(value, (bool, np.bool_, types.ModuleType, types.BuiltinFunctionType)):
        return True
    if type(value) is int and -5 <= value <= 256:
        return True
    return sys.getrefcount(value) >= 10000


def watched(arguments):
    return [value for value in arguments if not shared(value)]


def contents(array):
    # Object and variable-width string elements live outside the array's own bytes. NumPy's
    # variable-width strings count as holding objects too, but hand out a new str at every
    # read, so they are compared by value and tested first.
    if array.dtype.kind == "T":
        return array.tolist()
    if array.dtype.hasobject:
        return [id(x) for x in array.reshape(-1)]
    return array.tobytes()


def snapshot(values):
    found = []
    for value in values:
        if isinstance(value, np.ndarray):
            base = np.asarray(value)
            found.append((value, contents(base), base.shape, base.strides))
    return found


def outcome(call):
    try:
        call()
    except SystemError as error:
        # A C function that failed without saying why, or returned while an error was set.
        raise AssertionError("SystemError from the call: %r" % (error,))
    except (Exception, Bail):
        pass


def counts_of(values):
    return [sys.getrefcount(value) for value in values]


def TestOneInput(data):
    r = Reader(data)
    # New cases go at the end, so that a seed's last byte (the choice) keeps its case.
    case = r.pick([rotate_image_case] * 5 + [boxfit_case, trimmer_case] + [rotate_case] * 5)(r)
    if case is None:
        return
    call, arguments = case
    values = watched(arguments)
    arrays = snapshot(values)
    gc.collect()
    gc.disable()
    try:
        before = counts_of(values)
        outcome(call)
        after = counts_of(values)
        if after != before:
            # Garbage made by the call (a cycle through a hostile object's frame) may hold
            # a reference until the collector runs; a leak or a stolen reference stays.
            gc.collect()
            after = counts_of(values)
        if after != before and all(a > b for a, b in zip(after, before) if a != b):
            # A kernel's first use records its probe's verdict in the report module, whose
            # namespace interns the kernel's name: the text of a border, then held once for
            # the process. A leak moves the counts again at the same case's next call.
            again = counts_of(values)
            outcome(call)
            gc.collect()
            if counts_of(values) == again:
                after = before
    finally:
        gc.enable()
    if after != before:
        moved = [(type(value).__name__, b, a) for value, b, a in zip(values, before, after)
                 if a != b]
        raise AssertionError("reference counts moved (type, before, after): %r" % (moved,))
    for value, raw, shape, strides in arrays:
        base = np.asarray(value)
        now = contents(base)
        if now != raw or base.shape != shape or base.strides != strides:
            raise AssertionError("an input array changed: %s %s shape %r strides %r" % (
                type(value).__name__, base.dtype, shape, strides))


def inputs(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                yield os.path.join(path, name)
        else:
            yield path


def replay(paths):
    count = 0
    for path in inputs(paths):
        with open(path, "rb") as stream:
            TestOneInput(stream.read())
        count += 1
    sys.stdout.write("replayed %d inputs\n" % count)


def main():
    warnings.simplefilter("ignore")
    sys.setrecursionlimit(400)
    if len(sys.argv) > 1 and sys.argv[1] == "--replay":
        replay(sys.argv[2:])
        return
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
