"""rotation_matrix(shape, angle, *, scale, fit): the matrix and size that rotate warps with,
which moves any point of the input onto its copy."""

from __future__ import absolute_import, division, print_function

import ast
import inspect
import os
import pickle

import cv2
import numpy as np
import pytest

import swivel
from support.files import random_image
from support.tracebacks import module_entries


@pytest.mark.parametrize("fit", ["expand", "same", "inside"])
@pytest.mark.parametrize("angle, scale", [(0, 1.0), (30, 1.0), (-100, 0.6), (90, 1), (180, 1.3),
                                          (271.5, 2.0)])
def test_the_matrix_is_what_rotate_warps_with(fit, angle, scale):
    img = random_image(5, (23, 31, 3))
    matrix, (height, width) = swivel.rotation_matrix(img.shape, angle, scale=scale, fit=fit)
    assert matrix.dtype == np.float64 and matrix.shape == (2, 3)
    assert type(height) is type(width) is int
    border = cv2.BORDER_REPLICATE if fit == "inside" else cv2.BORDER_CONSTANT
    for interpolation, flag in (("lanczos", cv2.INTER_LANCZOS4), ("nearest", cv2.INTER_NEAREST)):
        expected = cv2.warpAffine(img, matrix, (width, height), flags=flag, borderMode=border)
        assert np.array_equal(swivel.rotate(img, angle, scale=scale, fit=fit,
                                            interpolation=interpolation), expected)


@pytest.mark.parametrize("angle, corner", [(90, (0, 6)), (180, (6, 3)), (-90, (3, 0))])
def test_a_quarter_turn_moves_the_top_left_pixel_centre_onto_a_corner_pixel_centre(angle,
                                                                                   corner):
    matrix, size = swivel.rotation_matrix((4, 7), angle)
    assert size == ((4, 7) if angle == 180 else (7, 4))
    assert np.allclose(matrix.dot([0, 0, 1]), corner, atol=1e-9)


def test_a_shape_of_three_entries_and_a_list_serve_as_an_array_s_shape():
    expected = swivel.rotation_matrix((5, 9), 12.5, scale=0.5)
    for shape in ((5, 9, 3), [5, 9], (np.int64(5), np.int32(9))):
        matrix, size = swivel.rotation_matrix(shape, 12.5, scale=0.5)
        assert np.array_equal(matrix, expected[0]) and size == expected[1]


@pytest.mark.parametrize(
    "positional, keywords, error, message",
    [
        (((5,), 3), {}, ValueError, "rotation_matrix() argument 'shape' must be (height, width) "
                                    "or (height, width, channels), not (5,)"),
        (("ab", 3), {}, TypeError, "rotation_matrix() argument 'shape' must be (height, width) "
                                   "or (height, width, channels), not str"),
        (((1.5, 3), 3), {}, TypeError, "rotation_matrix() argument 'shape' must hold whole "
                                       "numbers, not (1.5, 3)"),
        (((5, 0), 3), {}, ValueError, "rotation_matrix() argument 'shape' must be at least 1 "
                                      "pixel high and wide, not (5, 0)"),
        (((5, 5), float("inf")), {}, ValueError,
         "rotation_matrix() argument 'angle' must be finite, not inf"),
        (((5, 5), 3), {"scale": 0}, ValueError,
         "rotation_matrix() argument 'scale' must be positive and finite, not 0"),
        (((5, 5), 3), {"fit": "crop"}, ValueError,
         "rotation_matrix() argument 'fit' must be 'expand', 'same' or 'inside', not 'crop'"),
        (((5, 5), 3, 1.0), {}, TypeError,
         "rotation_matrix() takes 2 positional arguments but 3 were given"),
        (((5, 5),), {}, TypeError,
         "rotation_matrix() missing 1 required positional argument: 'angle'"),
        (((5, 5), 3), {"border": "reflect"}, TypeError,
         "rotation_matrix() got an unexpected keyword argument 'border'"),
    ],
)
def test_wrong_arguments_get_rotate_s_messages_under_their_own_name(positional, keywords, error,
                                                                    message):
    with pytest.raises(error) as caught:
        swivel.rotation_matrix(*positional, **keywords)
    assert str(caught.value) == message
    assert [entry[2] for entry in module_entries(caught, "swivel.rotation_matrix")] == [33]


def test_the_function_object_pickles_and_carries_its_signature():
    function = swivel.rotation_matrix
    assert function.__module__ == "swivel" and function.__globals__ is vars(swivel)
    assert function.__kwdefaults__ == {"scale": 1.0, "fit": "expand"}
    assert function.__code__.co_firstlineno == 33
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol)) is function


@pytest.mark.py3_only(reason="keyword-only parameters, inspect.signature, the stub's syntax")
def test_the_signature_and_the_stub_agree():
    assert str(inspect.signature(swivel.rotation_matrix)) == (
        "(shape, angle, *, scale=1.0, fit='expand')")
    stub = os.path.join(os.path.dirname(swivel.__file__), "swivel.pyi")
    with open(stub) as source:
        tree = ast.parse(source.read())
    (function,) = [node for node in tree.body
                   if isinstance(node, ast.FunctionDef) and node.name == "rotation_matrix"]
    assert [a.arg for a in function.args.args] == ["shape", "angle"]
    assert {a.arg: ast.literal_eval(d) for a, d in zip(function.args.kwonlyargs,
                                                      function.args.kw_defaults)} == (
        swivel.rotation_matrix.__kwdefaults__)
