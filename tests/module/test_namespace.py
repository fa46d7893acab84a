"""The module namespace after an ordinary import and the rotate_image function object."""

from __future__ import absolute_import, division, print_function

import gc
import inspect
import pickle
import types
import weakref

import cv2
import math
import numpy as np
import os
import shutil
import sys
import pytest

import boxfit
import swivel
import trimmer
from support.hosts import builtins, HOST, INTEGER_TYPES
from support.tracebacks import module_entries

IMG = np.zeros((8, 10, 3), np.uint8)


class Namespace(object):
    """An object with the given attributes and nothing else."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def test_namespace_holds_exactly_the_published_names():
    own = {name for name in vars(swivel) if not name.startswith("__")}
    assert own == {"cv2", "math", "np", "os", "sys", "shutil", "resize", "crop_rect_center",
                   "rotate_image", "rotation_matrix", "rotate"}
    assert swivel.cv2 is cv2 and swivel.math is math and swivel.np is np
    assert swivel.os is os and swivel.sys is sys and swivel.shutil is shutil
    assert swivel.resize is boxfit.resize
    assert swivel.crop_rect_center is trimmer.crop_rect_center
    assert swivel.__test__ == {} and type(swivel.__test__) is dict
    assert swivel.__builtins__ is builtins
    assert swivel.__name__ == "swivel" and swivel.__doc__ is None


def test_function_object_records():
    function = swivel.rotate_image
    assert function.__name__ == "rotate_image"
    assert function.__module__ == "swivel"
    assert function.__globals__ is vars(swivel)
    assert function.__defaults__ == (False, 1.0)
    assert function.__defaults__[0] is False
    assert function.__doc__ is None
    assert function.__closure__ is None
    code = function.__code__
    assert isinstance(code, types.CodeType)
    assert (code.co_argcount, code.co_nlocals, code.co_flags) == (4, 12, 3)
    assert code.co_varnames == ("img", "angle", "crop", "scale", "h", "w", "rangle", "nw", "nh",
                                "rot_mat", "rot_move", "im_result")
    assert (code.co_filename, code.co_name, code.co_firstlineno) == ("swivel", "rotate_image", 12)
    assert repr(function).startswith("<function rotate_image at 0x")


# Records that a 3.x function has and a 2.7 one does not.
PYTHON_3_RECORDS = pytest.mark.py3_only(reason="__qualname__, __kwdefaults__, __annotations__")


@PYTHON_3_RECORDS
def test_python_3_function_records():
    function = swivel.rotate_image
    assert function.__qualname__ == "rotate_image"
    assert function.__kwdefaults__ is None


@pytest.mark.py3_only(reason="inspect.signature")
def test_signature_reads_like_a_python_function():
    assert str(inspect.signature(swivel.rotate_image)) == "(img, angle, crop=False, scale=1.0)"


def test_pickle_sends_the_function_by_reference():
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(swivel.rotate_image, protocol)
        assert b"rotate_image" in data and len(data) < 100
        assert pickle.loads(data) is swivel.rotate_image


@pytest.mark.parametrize(
    "attribute, value, message",
    [
        ("__name__", 3, "__name__ must be set to a string object"),
        pytest.param("__qualname__", None, "__qualname__ must be set to a string object",
                     marks=PYTHON_3_RECORDS),
        ("__defaults__", [1], "__defaults__ must be set to a tuple object"),
        pytest.param("__kwdefaults__", (), "__kwdefaults__ must be set to a dict object",
                     marks=PYTHON_3_RECORDS),
        ("__code__", "code", "__code__ must be set to a code object"),
        pytest.param("__annotations__", 5, "__annotations__ must be set to a dict object",
                     marks=PYTHON_3_RECORDS),
    ],
)
def test_setters_check_the_type_and_keep_the_old_value(attribute, value, message):
    function = swivel.rotate_image
    before = getattr(function, attribute)
    with pytest.raises(TypeError, match=message):
        setattr(function, attribute, value)
    assert getattr(function, attribute) == before


@pytest.mark.parametrize("attribute", ["__globals__", "__closure__"])
def test_read_only_records(attribute):
    with pytest.raises(HOST["read-only attribute"]):
        setattr(swivel.rotate_image, attribute, {})


def test_function_attributes_and_weak_references():
    function = swivel.rotate_image
    function.note = "kept"
    try:
        assert function.__dict__ == {"note": "kept"}
        assert weakref.ref(function)() is function
    finally:
        del function.note


def test_rebinding_crop_rect_center_changes_what_crop_calls(monkeypatch):
    calls = []

    def recording(img, w, h):
        calls.append((img.shape, w, h))
        return "cropped"

    monkeypatch.setitem(vars(swivel), "crop_rect_center", recording)
    assert swivel.rotate_image(np.zeros((480, 640, 3), np.uint8), 30, True) == "cropped"
    assert calls == [((736, 795, 3), 640, 480)]


def test_removing_np_fails_the_next_call_at_line_15(monkeypatch):
    monkeypatch.delitem(vars(swivel), "np")
    with pytest.raises(NameError) as caught:
        swivel.rotate_image(IMG, 30)
    assert str(caught.value) == "name 'np' is not defined"
    assert [entry[-1] for entry in module_entries(caught, "swivel.rotate_image")] == [15]


def test_a_builtin_serves_a_name_missing_from_the_namespace(monkeypatch):
    monkeypatch.delitem(vars(swivel), "math")
    monkeypatch.setattr(builtins, "math", math, raising=False)
    assert swivel.rotate_image(IMG, 30).shape == (12, 13, 3)


@pytest.mark.parametrize("name, line", [("cv2", 20), ("math", 29), ("crop_rect_center", 32)])
def test_each_collaborator_is_looked_up_at_its_step(monkeypatch, name, line):
    monkeypatch.delitem(vars(swivel), name)
    with pytest.raises(NameError, match="^name '{}' is not defined$".format(name)) as caught:
        swivel.rotate_image(IMG, 30, True)
    assert [entry[2] for entry in module_entries(caught, "swivel.rotate_image")] == [line]


def test_collaborators_are_fetched_anew_at_every_use(monkeypatch):
    """A stand-in cv2 sees every fetch, in the order of the steps."""
    fetched = []

    class Recorder(types.ModuleType):
        def __getattribute__(self, name):
            fetched.append(name)
            return getattr(cv2, name)

    monkeypatch.setitem(vars(swivel), "cv2", Recorder("cv2"))
    swivel.rotate_image(IMG, 30)
    swivel.rotate_image(IMG, 30)
    assert fetched == ["getRotationMatrix2D", "warpAffine", "INTER_LANCZOS4"] * 2


@pytest.mark.py3_only(reason="module-level __getattr__")
def test_a_module_collaborator_serves_what_its_dictionary_lacks_through_its_getattr(
        monkeypatch):
    expected = swivel.rotate_image(IMG, 30)
    served = []

    def module_getattr(name):
        served.append(name)
        return getattr(cv2, name)

    stand_in = types.ModuleType("cv2")
    stand_in.getRotationMatrix2D = cv2.getRotationMatrix2D
    stand_in.INTER_LANCZOS4 = cv2.INTER_LANCZOS4
    stand_in.__getattr__ = module_getattr
    monkeypatch.setitem(vars(swivel), "cv2", stand_in)
    assert np.array_equal(swivel.rotate_image(IMG, 30), expected)
    assert served == ["warpAffine"]


def test_the_warp_receives_exactly_the_documented_arguments(monkeypatch):
    seen = {}

    def warp(*args, **kwargs):
        seen["args"], seen["kwargs"] = args, kwargs
        return "warped"

    fake = Namespace(getRotationMatrix2D=cv2.getRotationMatrix2D, warpAffine=warp,
                     INTER_LANCZOS4="lanczos")
    monkeypatch.setitem(vars(swivel), "cv2", fake)
    assert swivel.rotate_image(IMG, 30) == "warped"
    img, matrix, size = seen["args"]
    assert img is IMG and matrix.shape == (2, 3) and size == (13, 12)
    assert all(type(value) in INTEGER_TYPES for value in size)
    assert seen["kwargs"] == {"flags": "lanczos"}


def test_collector_sees_every_reference_the_function_holds():
    referents = gc.get_referents(swivel.rotate_image)
    for held in (vars(swivel), swivel.rotate_image.__code__, swivel.rotate_image.__defaults__):
        assert any(item is held for item in referents)
    assert gc.is_tracked(swivel.rotate_image)
