# -*- coding: utf-8 -*-
"""rotate_image's keywords as unicode strings: bound by their text, and named in an error alike
on a 2.7 of either Unicode width (a character past U+FFFF is a surrogate pair on a narrow
build) and, in the form 3.x shows them, on 3.x."""

from __future__ import absolute_import, division, print_function, unicode_literals

import sys

import numpy as np
import pytest

import swivel

PY2 = sys.version_info[0] == 2
IMG = np.zeros((8, 10, 3), np.uint8)
UNEXPECTED = "rotate_image() got an unexpected keyword argument '{}'"


@pytest.mark.parametrize(
    "args, kwargs, shape",
    [
        ((), {"img": IMG, "angle": 0}, (8, 10, 3)),
        ((IMG, 0), {"crop": False, "scale": 2.0}, (16, 20, 3)),
        ((IMG,), {"angle": 30, "crop": True}, (8, 10, 3)),
    ],
)
def test_unicode_keywords_bind_by_their_text(args, kwargs, shape):
    assert swivel.rotate_image(*args, **kwargs).shape == shape


# The keyword, then how the message names it on 2.7 (the default encoding, ASCII, with each
# character it cannot encode escaped by its code point) and on 3.x (UTF-8, escaped where that
# fails: a lone surrogate).
@pytest.mark.parametrize(
    "keyword, on_2, on_3",
    [
        ("bogus", "bogus", "bogus"),
        ("ümlaut", "\\xfcmlaut", "ümlaut"),
        ("price€", "price\\u20ac", "price€"),
        ("\U0001F600", "\\U0001f600", "\U0001F600"),
        ("a\U0001D11Eb\U0001F600", "a\\U0001d11eb\\U0001f600", "a\U0001D11Eb\U0001F600"),
        ("x\U0001F600\ud83d", "x\\U0001f600\\ud83d", "x\U0001F600\\ud83d"),
    ],
    ids=["ascii", "latin-1", "bmp", "non-bmp", "two-non-bmp", "non-bmp-then-lone-surrogate"],
)
def test_an_unexpected_unicode_keyword_is_named_the_same_on_both_widths(keyword, on_2, on_3):
    with pytest.raises(TypeError) as caught:
        swivel.rotate_image(IMG, 3, **{keyword: 1})
    assert str(caught.value) == UNEXPECTED.format(on_2 if PY2 else on_3)


@pytest.mark.parametrize("keyword", ["img", "angle"])
def test_a_unicode_keyword_for_a_bound_parameter_is_a_second_value(keyword):
    with pytest.raises(TypeError) as caught:
        swivel.rotate_image(IMG, 3, **{keyword: 0})
    assert str(caught.value) == (
        "rotate_image() got multiple values for keyword argument '{}'".format(keyword))
