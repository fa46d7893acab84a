"""Main-program mode run inside an interpreter: the print-statement rules and the namespace."""

from __future__ import absolute_import, division, print_function

import json
import os
import sys

import cv2
import numpy as np
import pytest

from support.files import random_image
from support.hosts import HOST
from support.processes import run_process

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "driver_harness.py")

join = os.path.join


def run_driver(script, *arguments):
    process = run_process([sys.executable, HARNESS, script] + list(arguments), timeout=120)
    return process, json.loads(process.stderr.strip().splitlines()[-1])


@pytest.fixture
def images(tmp_dir):
    directory = join(tmp_dir, "imgs")
    os.mkdir(directory)
    cv2.imwrite(join(directory, "cat.png"), random_image(2, (30, 40, 3)))
    return directory


def test_soft_space_set_before_the_first_line_gives_one_leading_space(images, tmp_dir):
    process, report = run_driver("sys.stdout.softspace = 1", images, join(tmp_dir, "out"), 180)
    assert "error" not in report
    assert process.stdout == " 1/1 cat_0.jpg\n1/1 cat_180.jpg\n"


# A 2.7 file object's own softspace member holds only integers: it refuses the others.
ONLY_ON_TEXT_STREAMS = pytest.mark.py3_only(reason="a softspace that is no integer")


@pytest.mark.parametrize("flag, lead", [(0, ""), (True, " "),
                                        pytest.param("1", "", marks=ONLY_ON_TEXT_STREAMS),
                                        pytest.param(None, "", marks=ONLY_ON_TEXT_STREAMS)])
def test_soft_space_counts_only_a_nonzero_integer(images, tmp_dir, flag, lead):
    process, _ = run_driver("sys.stdout.softspace = {!r}".format(flag), images,
                            join(tmp_dir, "o"), 360)
    assert process.stdout == lead + "1/1 cat_0.jpg\n"


@pytest.mark.parametrize("in_place, line", [(True, 64), (False, 81)])
def test_missing_standard_output_ends_the_run_after_the_step(images, tmp_dir, in_place, line):
    arguments = (images, 90) if in_place else (images, join(tmp_dir, "out"), 90)
    _, report = run_driver("del sys.stdout", *arguments)
    assert report["error"] == ["RuntimeError", "lost sys.stdout", [line]]
    if in_place:
        assert sorted(os.listdir(images)) == ["cat_0.jpg"]
    else:
        assert sorted(os.listdir(join(tmp_dir, "out"))) == ["cat_0.jpg"]


def test_names_of_the_run_stay_in_the_namespace(images, tmp_dir):
    out = join(tmp_dir, "out")
    _, report = run_driver("", images, out, 100)
    names = report["names"]
    assert names["in_dir"] == images and names["out_dir"] == out
    assert (names["interval_angle"], names["num"], names["i"]) == (100, 1, 0)
    assert names["names"] == ["cat.png"]
    assert (names["name"], names["ext"]) == ("cat", ".png")
    assert names["in_file"] == join(images, "cat.png")
    assert names["out_name"] == "cat_300.jpg"
    assert names["out_file"] == join(out, "cat_300.jpg")
    assert names["angle"] == 400
    assert (names["h_inp"], names["w_inp"]) == (30, 40)
    assert names["rotated_img"] == {"shape": [30, 40, 3]}
    # The last step was size-restored: `_` holds the third value of resize, the offset.
    assert names["_"] == [6, 0]
    assert names["__test__"] == {}


def test_a_failing_step_leaves_test_dictionary_unbound(tmp_dir):
    _, report = run_driver("", join(tmp_dir, "missing"), join(tmp_dir, "out"), 90)
    assert report["error"][0] == HOST["listing a missing directory"]
    assert report["error"][2] == [53]
    assert "__test__" not in report["names"]
    assert report["names"]["out_dir"] == join(tmp_dir, "out")


# Put in place of boxfit before the module imports it: records every call of resize.
RECORDING_BOXFIT = """
import json, types, sys
import boxfit as real
calls = []
def resize(img, width, height, mode):
    calls.append([list(img.shape), width, height, mode])
    sys.__stderr__.write(json.dumps({{"resize": calls[-1]}}) + "\\n")
    return {result}
fake = types.ModuleType("boxfit")
fake.resize = resize
sys.modules["boxfit"] = fake
"""


def resize_calls(process):
    return [json.loads(line)["resize"] for line in process.stderr.splitlines()
            if line.startswith('{"resize"')]


def test_resize_is_called_only_when_the_size_changed(tmp_dir):
    images = join(tmp_dir, "imgs")
    os.mkdir(images)
    cv2.imwrite(join(images, "square.png"), np.full((100, 100, 3), 77, np.uint8))
    script = RECORDING_BOXFIT.format(result="real.resize(img, width, height, mode)")
    process, report = run_driver(script, images, join(tmp_dir, "out"), 90)
    assert "error" not in report
    # 100 x 100 stays 100 x 100 at 0 and 90 degrees, and becomes 101 x 101 at 180 and 270.
    assert resize_calls(process) == [[[101, 101, 3], 100, 100, 1], [[101, 101, 3], 100, 100, 1]]
    assert process.stdout.splitlines() == ["1/1 square_{}.jpg".format(a)
                                           for a in (0, 90, 180, 270)]


@pytest.mark.parametrize("result, message", [
    ("(img, 1)", "need more than 2 values to unpack"),
    ("(img, 1, 2, 3)", "too many values to unpack (expected 3)"),
])
def test_a_resize_result_of_the_wrong_length_fails_at_line_76(images, tmp_dir, result, message):
    script = RECORDING_BOXFIT.format(result=result)
    _, report = run_driver(script, images, join(tmp_dir, "out"), 90)
    assert report["error"] == ["ValueError", message, [76]]


# Stand-ins for the cv2 and np calls of the sweep's steps, set before the module loads: each
# replaces one library function with one that fails at a chosen call, the rest going on to
# the real one. `calls` counts the calls of that function.
SWEEP_STAND_IN = """
import cv2, numpy
real = {module}.{function}
calls = []

class Incomparable(object):
    def __ne__(self, other):
        raise ArithmeticError("no comparison of this size")
    __eq__ = __ne__

def stand_in(*arguments, **keywords):
    calls.append(1)
    if len(calls) == {failing_call}:
{failure}
    return real(*arguments, **keywords)

{module}.{function} = stand_in
"""

RAISE = "        raise ArithmeticError('the stand-in failed')"


@pytest.mark.parametrize("module, function, failing_call, failure, line, message", [
    # np.shape(img), the first call of a step
    ("numpy", "shape", 1, RAISE, 70, "the stand-in failed"),
    # rotate_image fails inside, at its warp: the sweep's entry is the rotation's line
    ("cv2", "warpAffine", 1, RAISE, 71, "the stand-in failed"),
    # np.shape(rotated_img), the second call
    ("numpy", "shape", 2, RAISE, 72, "the stand-in failed"),
    # the heights compared: a rotated height whose comparison fails
    ("numpy", "shape", 2, "        return (Incomparable(), 1, 3)", 75,
     "no comparison of this size"),
    ("cv2", "imwrite", 1, RAISE, 80, "the stand-in failed"),
], ids=["input size", "rotation", "output size", "size test", "write"])
def test_each_sweep_step_records_its_line_when_it_fails(images, tmp_dir, module, function,
                                                        failing_call, failure, line, message):
    script = SWEEP_STAND_IN.format(module=module, function=function, failing_call=failing_call,
                                   failure=failure)
    process, report = run_driver(script, images, join(tmp_dir, "out"), 90)
    assert report["error"] == ["ArithmeticError", message, [line]]
    assert process.stdout == ""


def test_a_second_in_place_run_takes_the_first_runs_outputs_as_inputs(images):
    # The main program alone keeps no record of its runs; the command, which does, refuses
    # such a folder (tests/datasets/test_records.py).
    for _ in range(2):
        process, report = run_driver("", images, 180)
        assert "error" not in report, report
    assert sorted(os.listdir(images)) == ["cat_0_0.jpg", "cat_0_180.jpg", "cat_180_0.jpg",
                                          "cat_180_180.jpg"]
