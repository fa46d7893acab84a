"""swivel's own Lanczos and bicubic warps: OpenCV's bytes, where they run, and where the call stays OpenCV's."""

from __future__ import absolute_import, division, print_function

import math
import os
import shutil
import sys
import threading

import cv2
import numpy as np
import pytest

import swivel
from support.files import BENCH, bench_rendition, folder_digests, random_image
from support.processes import run, run_python

# The CPU's own word on AVX2 (the kernel's vector path), from the flags the kernel reads too.
with open("/proc/cpuinfo") as _info:
    HAS_AVX2 = " avx2" in _info.read()
EXPECTED_PATH = "avx2" if HAS_AVX2 else "opencv"
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "samples")


# rotate_image's statements written in Python, so that the warp is cv2.warpAffine's: the
# benchmarks' baseline.
rotate_with_opencv = bench_rendition().rotate_image


class Namespace(object):
    """A stand-in module: the given attributes and nothing else."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)


@pytest.fixture
def one_thread():
    """OpenCV on one thread, as every worker of the command runs it: where the kernel runs."""
    before = cv2.getNumThreads()
    cv2.setNumThreads(1)
    yield
    cv2.setNumThreads(before)


def warp_path():
    swivel.rotate_image(np.zeros((9, 9, 3), np.uint8), 10)
    return sys.modules["_swivel_warp"].path


def assert_same_array(result, expected, case):
    assert type(result) is np.ndarray and result.dtype == expected.dtype, case
    assert result.shape == expected.shape, case
    if not np.array_equal(result, expected):
        where = np.argwhere(result != expected)
        raise AssertionError("{}: {} samples differ, first at {}".format(case, len(where), where[0]))


def test_the_process_reports_its_path(one_thread):
    assert warp_path() == EXPECTED_PATH
    assert sys.modules["_swivel_warp"].reason


@pytest.mark.parametrize("height, width", [(1, 1), (3, 5), (7, 7), (8, 8), (9, 13), (48, 64),
                                           (213, 320)])
def test_bytes_equal_opencv_over_channels_angles_and_scales(one_thread, height, width):
    assert warp_path() == EXPECTED_PATH
    for channels in (0, 1, 2, 3, 4):
        shape = (height, width) if channels == 0 else (height, width, channels)
        img = random_image(height * 31 + width + channels, shape)
        for angle in (0, 17.5, 45, 90, 180, 271.5, -33):
            for scale in (0.5, 1.0, 2.0):
                case = "{} at {} x{}".format(shape, angle, scale)
                assert_same_array(swivel.rotate_image(img, angle, scale=scale),
                                  rotate_with_opencv(img, angle, scale=scale), case)


@pytest.mark.parametrize("make", [
    lambda img: img[3:40, 5:61],                        # rows apart: a window of a larger image
    lambda img: np.require(img, requirements="F"),      # another layout: OpenCV's conversion
    lambda img: img[::-1],                              # rows backwards
    lambda img: img[:, :, :2].copy(),                   # two channels
    lambda img: np.dstack([img, img[:, :, :2]]),        # five channels: OpenCV's
    lambda img: img.astype(np.float32),                 # other element types: OpenCV's
    lambda img: img.astype(np.uint16) * 200,
], ids=["window", "fortran", "reversed", "two-channels", "five-channels", "float32", "uint16"])
def test_bytes_equal_opencv_for_every_layout_and_type(one_thread, make):
    img = make(random_image(5, (50, 70, 3)))
    for angle, crop in ((30, False), (-110.25, True)):
        try:
            expected = rotate_with_opencv(img, angle, crop)
        except cv2.error:  # OpenCV's Lanczos takes at most four channels
            with pytest.raises(cv2.error):
                swivel.rotate_image(img, angle, crop)
        else:
            assert_same_array(swivel.rotate_image(img, angle, crop), expected, angle)


@pytest.mark.parametrize("flags", [cv2.INTER_LANCZOS4, cv2.INTER_CUBIC], ids=["lanczos", "cubic"])
def test_bytes_equal_opencv_for_random_matrices(one_thread, monkeypatch, flags):
    # The matrix comes from a stand-in getRotationMatrix2D while the warp is OpenCV's own, so
    # that the kernel meets matrices no rotation makes: shears, flips, huge and tiny scales,
    # translations far outside, a singular one, and values past int's range.
    rng = np.random.RandomState(20261225)
    made = []

    def random_matrix(centre, angle, scale):
        kind = len(made) % 5
        if kind == 0:
            matrix = rng.uniform(-2, 2, (2, 3)) * [1, 1, 30]
        elif kind == 1:
            matrix = np.diag(rng.uniform(0.05, 6, 2)).dot([[1, rng.uniform(-1, 1), 0],
                                                          [rng.uniform(-1, 1), 1, 0]])
            matrix[:, 2] = rng.uniform(-60, 60, 2)
        elif kind == 2:
            matrix = rng.uniform(-1e-3, 1e-3, (2, 3))
        elif kind == 3:
            matrix = np.array([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]])  # singular: no inverse
        else:
            matrix = rng.uniform(-1, 1, (2, 3)) * [1e-7, 1e-7, 1e9]
        made.append(matrix)
        return matrix

    monkeypatch.setitem(vars(swivel), "cv2", Namespace(
        getRotationMatrix2D=random_matrix, warpAffine=cv2.warpAffine, INTER_LANCZOS4=flags))
    for example in range(150):
        channels = 1 + example % 4
        img = random_image(example, (int(rng.randint(1, 40)), int(rng.randint(1, 40)), channels))
        result = swivel.rotate_image(img, rng.uniform(-360, 360), scale=rng.uniform(0.3, 2.5))
        matrix = made[-1]  # as rotate_image's shift left it
        size = (result.shape[1], result.shape[0])
        expected = cv2.warpAffine(img, matrix, size, flags=flags)
        assert_same_array(result, expected, "example {}: {!r}".format(example, matrix))
    assert sys.modules["_swivel_warp"].path == EXPECTED_PATH


def opencv_rotate(monkeypatch, img, angle, **options):
    """swivel.rotate with its warp made by cv2.warpAffine itself: a stand-in that calls it."""
    with monkeypatch.context() as patch:
        stand_in = Namespace(**{name: getattr(cv2, name) for name in dir(cv2)
                                if name.startswith(("BORDER_", "INTER_", "getRotation"))})
        stand_in.warpAffine = lambda *arguments, **keywords: cv2.warpAffine(*arguments, **keywords)
        patch.setitem(vars(swivel), "cv2", stand_in)
        return swivel.rotate(img, angle, **options)


def typed_image(seed, shape, dtype):
    """Samples over the whole range of an integer type; floats of either sign with fractions."""
    rng = np.random.RandomState(seed)
    if dtype == np.float32:
        return (rng.standard_normal(shape) * 3000).astype(dtype)
    limits = np.iinfo(dtype)
    return rng.randint(limits.min, int(limits.max) + 1, shape).astype(dtype)


@pytest.mark.parametrize("dtype, interpolation", [
    (np.uint8, "lanczos"), (np.uint16, "lanczos"), (np.int16, "lanczos"), (np.float32, "lanczos"),
    (np.uint8, "cubic"),
], ids=["uint8", "uint16", "int16", "float32", "uint8-cubic"])
@pytest.mark.parametrize("border", ["constant", "replicate", "reflect"])
def test_rotate_gives_opencv_bytes_under_every_border_fill_and_type(one_thread, monkeypatch, border,
                                                                   dtype, interpolation):
    # Images under 8 pixels, where reflect repeats within the taps' reach; scales that reach
    # many sides past the edge; fills that round to even and saturate in each type; one
    # channel wide enough for runs of eight pixels whose taps all lie inside.
    fills = (0, 7.5, 70000.5, -2.5, [1.5, 254.5, -3, 128])
    for height, width, channels in ((1, 1, 3), (2, 7, 0), (5, 3, 1), (9, 13, 2), (31, 40, 3),
                                    (24, 17, 4), (27, 38, 0)):
        shape = (height, width) if channels == 0 else (height, width, channels)
        img = typed_image(height * 7 + width + channels, shape, dtype)
        for number, (angle, scale) in enumerate(((0, 1.0), (17.5, 0.3), (45, 1.0), (90, 2.0),
                                                 (-33, 1.0), (200, 0.7))):
            fit = ("expand", "same", "inside")[number % 3]
            fill = fills[number % len(fills)]
            if isinstance(fill, list):
                fill = fill[:max(channels, 1)]
            options = dict(scale=scale, fit=fit, border=border, fill=fill,
                           interpolation=interpolation)
            case = "{} at {} {}".format(shape, angle, options)
            assert_same_array(swivel.rotate(img, angle, **options),
                              opencv_rotate(monkeypatch, img, angle, **options), case)
    prefix = "" if dtype == np.uint8 else np.dtype(dtype).name + "_"
    if interpolation == "cubic":
        prefix = "cubic_" + prefix
    assert getattr(sys.modules["_swivel_warp"], prefix + border) == EXPECTED_PATH


@pytest.mark.parametrize("shape", [(20, 12), (20, 20, 2), (20, 20, 3)])
def test_a_float_pair_ending_at_the_images_last_row_gives_opencv_bytes(one_thread, monkeypatch,
                                                                        shape):
    # Half a turn: pixels whose taps end in the image's last row, at or near its last sample,
    # are warped two at a time, where four floats read at their last tap would pass the
    # image's end (the sanitizers' run sees such a read; the kernel's fuzzer found it). One
    # channel 12 wide has no run of eight such pixels, which would take another path.
    img = typed_image(len(shape), shape, np.float32)
    for border in ("constant", "replicate"):
        options = dict(fit="same", border=border)
        assert_same_array(swivel.rotate(img, 180, **options),
                          opencv_rotate(monkeypatch, img, 180, **options), border)


def test_rotate_gives_opencv_bytes_for_other_types_and_interpolations(one_thread, monkeypatch):
    # float64, cubic past 8 bits, linear and nearest stay OpenCV's calls.
    img = random_image(3, (20, 26, 3))
    for make, interpolation in ((np.float64, "lanczos"), (np.uint16, "cubic"),
                                (np.float32, "cubic"), (np.uint8, "linear"), (np.uint8, "nearest")):
        typed = img.astype(make) * (3 if make is np.uint16 else 1)
        for border in ("constant", "reflect"):
            options = dict(fit="same", border=border, fill=5, interpolation=interpolation)
            assert_same_array(swivel.rotate(typed, 30, **options),
                              opencv_rotate(monkeypatch, typed, 30, **options), options)


@pytest.mark.parametrize("make", [
    lambda m: m.astype(np.float32),                     # OpenCV converts other element types
    lambda m: np.asfortranarray(m),                     # and reads any strides
    lambda m: np.hstack([m, m])[:, ::2],
    lambda m: m.astype(m.dtype.newbyteorder(">")),      # bytes in the other order
], ids=["float32", "fortran", "strided", "big-endian"])
def test_every_matrix_gives_opencv_bytes(one_thread, monkeypatch, make):
    matrices = []

    def matrix(centre, angle, scale):
        matrices.append(make(cv2.getRotationMatrix2D(centre, angle, scale)))
        return matrices[-1]

    monkeypatch.setitem(vars(swivel), "cv2", Namespace(
        getRotationMatrix2D=matrix, warpAffine=cv2.warpAffine, INTER_LANCZOS4=cv2.INTER_LANCZOS4))
    img = random_image(9, (33, 47, 3))
    result = swivel.rotate_image(img, 21.5)
    size = (result.shape[1], result.shape[0])
    # OpenCV's call with the same matrix object, whatever OpenCV makes of it (4.1.2 reads the
    # big-endian one's bytes as native ones).
    expected = cv2.warpAffine(img, matrices[-1], size, flags=cv2.INTER_LANCZOS4)
    assert_same_array(result, expected, matrices[-1])


def test_a_stand_in_warp_is_called_as_written(one_thread, monkeypatch):
    calls = []

    def warp(img, matrix, size, **keywords):
        calls.append((img, size, keywords))
        return "warped"

    monkeypatch.setitem(vars(swivel), "cv2", Namespace(
        getRotationMatrix2D=cv2.getRotationMatrix2D, warpAffine=warp,
        INTER_LANCZOS4=cv2.INTER_LANCZOS4))
    img = random_image(1, (20, 30, 3))
    assert swivel.rotate_image(img, 90) == "warped"
    assert len(calls) == 1 and calls[0][0] is img
    assert calls[0][1:] == ((21, 30), {"flags": cv2.INTER_LANCZOS4})


@pytest.mark.parametrize("flags", [cv2.INTER_CUBIC, cv2.INTER_LINEAR, True, 4.0],
                         ids=["cubic", "linear", "bool", "float"])
def test_other_flags_reach_opencv(one_thread, monkeypatch, flags):
    monkeypatch.setitem(vars(swivel), "cv2", Namespace(
        getRotationMatrix2D=cv2.getRotationMatrix2D, warpAffine=cv2.warpAffine,
        INTER_LANCZOS4=flags))
    img = random_image(2, (20, 30, 3))
    matrix = cv2.getRotationMatrix2D((15.0, 10.0), 0, 1.0)
    try:
        expected = cv2.warpAffine(img, matrix, (30, 20), flags=flags)
    except (cv2.error, TypeError, SystemError) as error:
        with pytest.raises(type(error)):
            swivel.rotate_image(img, 0)
    else:
        assert_same_array(swivel.rotate_image(img, 0), expected, flags)


@pytest.mark.parametrize("threads", [2, 4, 7])
def test_more_opencv_threads_give_the_same_bytes(threads):
    # Large enough for OpenCV to spread: the kernel takes as many threads.
    before = cv2.getNumThreads()
    cv2.setNumThreads(threads)
    try:
        for channels in (1, 3, 4):
            img = random_image(threads + channels, (300, 410, channels))
            for angle in (33, 90):
                assert_same_array(swivel.rotate_image(img, angle), rotate_with_opencv(img, angle),
                                  (threads, channels, angle))
    finally:
        cv2.setNumThreads(before)


def test_calls_on_several_threads_at_once_give_opencv_bytes(one_thread):
    images = [random_image(seed, (90, 120, 3)) for seed in range(4)]
    results = [None] * len(images)

    def work(index):
        for _ in range(5):
            results[index] = swivel.rotate_image(images[index], 10 + index)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(len(images))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, img in enumerate(images):
        assert_same_array(results[index], rotate_with_opencv(img, 10 + index), index)


# A child that compares rotate_image with the Python statements over cv2.warpAffine, and prints
# its path and how many of its cases differed.
CHILD_COMPARISON = """
from __future__ import print_function
import math, os, sys
import cv2, numpy as np
import swivel
cv2.setNumThreads(1)
sys.path.insert(0, %r)
from rendition import rotate_image as opencv

""" % BENCH + """
def differing(seed):
    rng = np.random.RandomState(seed)
    count = 0
    for channels in (1, 2, 3, 4):
        img = rng.randint(0, 256, (37, 51, channels)).astype(np.uint8)
        for angle in (0, 12.5, 45, 90, 200):
            if not np.array_equal(swivel.rotate_image(img, angle), opencv(img, angle)):
                count += 1
    return count
"""


def test_scalar_and_vector_paths_give_the_same_bytes():
    code = CHILD_COMPARISON + """
digest = __import__("hashlib").sha256()
rng = np.random.RandomState(7)
for channels in (1, 2, 3, 4):
    img = rng.randint(0, 256, (41, 29, channels)).astype(np.uint8)
    for angle in (0, 7.25, 45, 91, 180, 333):
        for scale in (0.6, 1.0, 1.7):
            digest.update(swivel.rotate_image(img, angle, scale=scale).tobytes())
    for dtype in (np.uint16, np.int16, np.float32):
        typed = (img.astype(np.float32) * 97.25 - 4000).astype(dtype)
        for border in ("constant", "replicate", "reflect"):
            digest.update(swivel.rotate(typed, 33, fit="same", border=border, fill=9.5).tobytes())
    for border in ("constant", "replicate", "reflect"):
        for angle in (0, 29.5):
            digest.update(swivel.rotate(img, angle, scale=0.8, fit="expand", border=border, fill=3,
                                        interpolation="cubic").tobytes())
print(sys.modules["_swivel_warp"].path, differing(3), digest.hexdigest())
"""
    scalar = run_python(code, env={"SWIVEL_WARP": "scalar"}).stdout.split()
    default = run_python(code).stdout.split()
    opencv = run_python(code, env={"SWIVEL_WARP": "opencv"}).stdout.split()
    assert scalar[:2] == ["scalar", "0"] and default[:2] == [EXPECTED_PATH, "0"]
    assert opencv[:2] == ["opencv", "0"]
    assert scalar[2] == default[2] == opencv[2]


def test_the_guard_falls_back_to_opencv_when_the_probe_differs():
    # Rounded upward, the kernel's tables and coordinates come out otherwise than OpenCV's,
    # whose table was made before, in the default mode: the probe sees other bytes.
    code = CHILD_COMPARISON + """
import ctypes, ctypes.util
libm = ctypes.CDLL(ctypes.util.find_library("m"))
img = np.random.RandomState(1).randint(0, 256, (30, 40, 3)).astype(np.uint8)
opencv(img, 5)
upward, nearest = 0x800, 0
assert libm.fesetround(upward) == 0
first = swivel.rotate_image(img, 30)
libm.fesetround(nearest)
state = sys.modules["_swivel_warp"]
print(state.path, np.array_equal(first, opencv(img, 30)), differing(5))
print(state.reason)
"""
    lines = run_python(code).stdout.splitlines()
    assert lines[0].split() == ["opencv", "True", "0"]
    assert "probe" in lines[1] or not HAS_AVX2


def test_forked_children_start_threads_of_their_own():
    # The parent's helpers are not in the child; it starts its own for its first spread warp.
    code = CHILD_COMPARISON + """
img = np.random.RandomState(2).randint(0, 256, (420, 560, 3)).astype(np.uint8)
expected = opencv(img, 30)
cv2.setNumThreads(4)
assert np.array_equal(swivel.rotate_image(img, 30), expected)
statuses = []
for _ in range(2):
    pid = os.fork()
    if pid == 0:
        same = all(np.array_equal(swivel.rotate_image(img, 30), expected) for _ in range(3))
        os._exit(0 if same else 1)
    statuses.append(os.waitpid(pid, 0)[1])
print(statuses, np.array_equal(swivel.rotate_image(img, 30), expected))
"""
    assert run_python(code).stdout.split() == ["[0,", "0]", "True"]


def test_forked_children_take_the_kernel_with_opencv_bytes():
    code = CHILD_COMPARISON + """
def child_status():
    pid = os.fork()
    if pid == 0:
        os._exit(differing(11) + (10 if sys.modules["_swivel_warp"].path != sys.argv[1] else 0))
    return os.waitpid(pid, 0)[1] >> 8

before_first_use = child_status()   # the child makes the decision, with its own probe
print(before_first_use, differing(12), child_status())
"""
    statuses = run_python(code, args=[EXPECTED_PATH]).stdout.split()
    assert statuses == ["0", "0", "0"]


def test_swivel_warp_opencv_keeps_every_call_opencvs():
    code = CHILD_COMPARISON + """
print(differing(4), sys.modules["_swivel_warp"].path, sys.modules["_swivel_warp"].reason)
"""
    assert run_python(code, env={"SWIVEL_WARP": "opencv"}).stdout.split() == [
        "0", "opencv", "SWIVEL_WARP=opencv"]


@pytest.mark.parametrize("options", [[], ["--jobs", "2"]], ids=["one-process", "jobs"])
def test_the_command_writes_todays_bytes(tmpdir, options):
    samples = str(tmpdir.join("in"))
    shutil.copytree(SAMPLES, samples)
    written = []
    for name, env in (("kernel", None), ("opencv", {"SWIVEL_WARP": "opencv"})):
        out = str(tmpdir.join(name))
        full_env = dict(os.environ, **(env or {}))
        finished = run(*(options + [samples, out, "50"]), env=full_env)
        assert finished.returncode == 0, finished.stderr
        written.append((finished.stdout, folder_digests(out)))
    assert written[0] == written[1] and len(written[0][1]) == 4 * 8
