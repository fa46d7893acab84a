# -*- coding: utf-8 -*-
"""Argument binding of rotate_image(img, angle, crop=False, scale=1.0)."""

from __future__ import absolute_import, division, print_function

import numpy as np
import pytest

import swivel
from support.standins import call_through_c
from support.tracebacks import module_entries

IMG = np.zeros((8, 10, 3), np.uint8)

TAKES = "rotate_image() takes {} {} positional arguments ({} given)"

# Binding reports the first faulty keyword in the order the keywords arrive: insertion order
# on 3.x, hash order on 2.7, whose dicts keep no order.
FAULT_MESSAGES = {
    "bogus": "rotate_image() got an unexpected keyword argument 'bogus'",
    "angle": "rotate_image() got multiple values for keyword argument 'angle'",
    7: "rotate_image() keywords must be strings",
}


class FirstFault(object):
    def __init__(self, *faulty_keys):
        self.faulty_keys = faulty_keys


def first_fault_message(kwargs, expected):
    if not isinstance(expected, FirstFault):
        return expected
    return next(FAULT_MESSAGES[key] for key in dict(kwargs) if key in expected.faulty_keys)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, TAKES.format("at least", 2, 0)),
        ((IMG,), {}, TAKES.format("at least", 2, 1)),
        ((IMG, 1, 2, 3, 4), {}, TAKES.format("at most", 4, 5)),
        ((IMG, 1, 2, 3, 4, 5), {"img": IMG}, TAKES.format("at most", 4, 6)),
        ((), {"img": IMG}, TAKES.format("at least", 2, 1)),
        ((), {"angle": 3}, TAKES.format("at least", 2, 0)),
        ((), {"angle": 3, "crop": True, "bogus": 1}, TAKES.format("at least", 2, 0)),
        ((IMG,), {"crop": True}, TAKES.format("at least", 2, 1)),
        ((IMG, 3), {"img": IMG}, "rotate_image() got multiple values for keyword argument 'img'"),
        ((IMG, 3, True), {"crop": True},
         "rotate_image() got multiple values for keyword argument 'crop'"),
        ((IMG, 3), {"bogus": 1}, "rotate_image() got an unexpected keyword argument 'bogus'"),
        ((IMG, 3), {"crop": True, "bogus": 1},
         "rotate_image() got an unexpected keyword argument 'bogus'"),
        ((IMG, 3), {"bogus": 1, "angle": 2}, FirstFault("bogus", "angle")),
        ((IMG, 3), {"angle": 2, "bogus": 1}, FirstFault("bogus", "angle")),
        ((IMG, 3), {"b" * 300: 1},
         "rotate_image() got an unexpected keyword argument '" + "b" * 200 + "'"),
        ((IMG, 3), {"ümlaut": 1}, "rotate_image() got an unexpected keyword argument 'ümlaut'"),
    ],
)
def test_binding_failure_messages(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        swivel.rotate_image(*args, **kwargs)
    assert str(caught.value) == first_fault_message(kwargs, message)
    assert module_entries(caught, "swivel.rotate_image") == [
        ("swivel.rotate_image", "swivel", 12)]


@pytest.mark.parametrize(
    "args, kwargs, shape",
    [
        ((), {"img": IMG, "angle": 0}, (8, 10, 3)),
        ((IMG,), {"angle": 0, "scale": 2.0}, (16, 20, 3)),
        ((IMG, 0), {"crop": False, "scale": 0.5}, (4, 5, 3)),
        ((IMG, 0, False), {"scale": 0.5}, (4, 5, 3)),
        ((IMG, 30), {"crop": True}, (8, 10, 3)),
        ((IMG, 0, 0, 3), {}, (24, 30, 3)),
    ],
)
def test_arguments_bind_by_position_and_keyword(args, kwargs, shape):
    assert swivel.rotate_image(*args, **kwargs).shape == shape


def test_defaults_are_fixed_whatever_the_published_defaults_hold():
    function = swivel.rotate_image
    saved = function.__defaults__
    try:
        function.__defaults__ = (True, 3.0)
        assert swivel.rotate_image(IMG, 30).shape == (12, 13, 3)
    finally:
        function.__defaults__ = saved


@pytest.mark.parametrize(
    "kwargs, outcome",
    [
        ({b"img": IMG, b"angle": 0}, (8, 10, 3)),
        ({"img": IMG, b"angle": 0, b"scale": 2}, (16, 20, 3)),
        ({b"crop": True, "angle": 30, "img": IMG}, (8, 10, 3)),
        ({"scale": 1, b"scale": 2, "img": IMG, "angle": 0}, (16, 20, 3)),
        ({b"bogus": 1, "img": IMG, "angle": 0},
         "rotate_image() got an unexpected keyword argument 'bogus'"),
        ({"img": IMG, "angle": 0, 7: 1}, "rotate_image() keywords must be strings"),
        ({7: 1, "img": IMG, "angle": 0, "bogus": 2}, FirstFault(7, "bogus")),
        ({"img": IMG, "angle": 0, "bogus": 2, 7: 1}, FirstFault(7, "bogus")),
    ],
)
def test_keywords_from_c_may_be_bytes(kwargs, outcome):
    if isinstance(outcome, tuple):
        assert call_through_c(swivel.rotate_image, (), kwargs).shape == outcome
    else:
        with pytest.raises(TypeError) as caught:
            call_through_c(swivel.rotate_image, (), kwargs)
        assert str(caught.value) == first_fault_message(kwargs, outcome)


def test_bytes_keyword_for_a_positional_parameter_is_a_second_value():
    with pytest.raises(TypeError) as caught:
        call_through_c(swivel.rotate_image, (IMG, 0), {b"img": IMG})
    assert str(caught.value) == "rotate_image() got multiple values for keyword argument 'img'"
