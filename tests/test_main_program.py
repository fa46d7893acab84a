"""Main-program mode run inside an interpreter: the print-statement rules and the namespace."""

import json
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

HARNESS = os.path.join(os.path.dirname(__file__), "driver_harness.py")


def run_driver(script, *arguments):
    process = subprocess.run([sys.executable, HARNESS, script, *map(str, arguments)],
                             capture_output=True, text=True, timeout=120)
    return process, json.loads(process.stderr.strip().splitlines()[-1])


@pytest.fixture
def images(tmp_path):
    directory = tmp_path / "imgs"
    directory.mkdir()
    rng = np.random.default_rng(2)
    cv2.imwrite(str(directory / "cat.png"), rng.integers(0, 256, (30, 40, 3), dtype=np.uint8))
    return directory


def test_soft_space_set_before_the_first_line_gives_one_leading_space(images, tmp_path):
    process, report = run_driver("sys.stdout.softspace = 1", images, tmp_path / "out", 180)
    assert "error" not in report
    assert process.stdout == " 1/1 cat_0.jpg\n1/1 cat_180.jpg\n"


@pytest.mark.parametrize("flag, lead", [(0, ""), (True, " "), ("1", ""), (None, "")])
def test_soft_space_counts_only_a_nonzero_integer(images, tmp_path, flag, lead):
    process, _ = run_driver(f"sys.stdout.softspace = {flag!r}", images, tmp_path / "o", 360)
    assert process.stdout == lead + "1/1 cat_0.jpg\n"


@pytest.mark.parametrize("in_place, line", [(True, 64), (False, 81)])
def test_missing_standard_output_ends_the_run_after_the_step(images, tmp_path, in_place, line):
    arguments = (images, 90) if in_place else (images, tmp_path / "out", 90)
    _, report = run_driver("del sys.stdout", *arguments)
    assert report["error"] == ["RuntimeError", "lost sys.stdout", [line]]
    if in_place:
        assert sorted(os.listdir(images)) == ["cat_0.jpg"]
    else:
        assert sorted(os.listdir(tmp_path / "out")) == ["cat_0.jpg"]


def test_names_of_the_run_stay_in_the_namespace(images, tmp_path):
    out = tmp_path / "out"
    _, report = run_driver("", images, out, 100)
    names = report["names"]
    assert names["in_dir"] == str(images) and names["out_dir"] == str(out)
    assert (names["interval_angle"], names["num"], names["i"]) == (100, 1, 0)
    assert names["names"] == ["cat.png"]
    assert (names["name"], names["ext"]) == ("cat", ".png")
    assert names["in_file"] == str(images / "cat.png")
    assert names["out_name"] == "cat_300.jpg"
    assert names["out_file"] == str(out / "cat_300.jpg")
    assert names["angle"] == 400
    assert (names["h_inp"], names["w_inp"]) == (30, 40)
    assert names["rotated_img"] == {"shape": [30, 40, 3]}
    # The last step was size-restored: `_` holds the third value of resize, the offset.
    assert names["_"] == [6, 0]
    assert names["__test__"] == {}


def test_a_failing_step_leaves_test_dictionary_unbound(tmp_path):
    _, report = run_driver("", tmp_path / "missing", tmp_path / "out", 90)
    assert report["error"][0] == "FileNotFoundError" and report["error"][2] == [53]
    assert "__test__" not in report["names"]
    assert report["names"]["out_dir"] == str(tmp_path / "out")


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


def test_resize_is_called_only_when_the_size_changed(tmp_path):
    images = tmp_path / "imgs"
    images.mkdir()
    cv2.imwrite(str(images / "square.png"), np.full((100, 100, 3), 77, np.uint8))
    script = RECORDING_BOXFIT.format(result="real.resize(img, width, height, mode)")
    process, report = run_driver(script, images, tmp_path / "out", 90)
    assert "error" not in report
    # 100 x 100 stays 100 x 100 at 0 and 90 degrees, and becomes 101 x 101 at 180 and 270.
    assert resize_calls(process) == [[[101, 101, 3], 100, 100, 1], [[101, 101, 3], 100, 100, 1]]
    assert process.stdout.splitlines() == [f"1/1 square_{a}.jpg" for a in (0, 90, 180, 270)]


@pytest.mark.parametrize("result, message", [
    ("(img, 1)", "need more than 2 values to unpack"),
    ("(img, 1, 2, 3)", "too many values to unpack (expected 3)"),
])
def test_a_resize_result_of_the_wrong_length_fails_at_line_76(images, tmp_path, result, message):
    script = RECORDING_BOXFIT.format(result=result)
    _, report = run_driver(script, images, tmp_path / "out", 90)
    assert report["error"] == ["ValueError", message, [76]]
