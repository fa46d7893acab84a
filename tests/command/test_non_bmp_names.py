# -*- coding: utf-8 -*-
"""File names with characters past U+FFFF through the command, in one process and with
workers: each input is read, named in its progress lines and written under its own stem."""

from __future__ import absolute_import, division, print_function, unicode_literals

import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

PY2 = sys.version_info[0] == 2
COMMAND = os.path.join(os.path.dirname(sys.executable), "swivel")
# A smiling face and a treble clef: surrogate pairs on a narrow 2.7, four UTF-8 bytes each.
NAMES = ["\U0001F600 cat.png", "clef\U0001D11E.jpg"]


def file_name(name):
    """The name as this host's file functions take it: 2.7's names are bytes."""
    return name.encode("utf-8") if PY2 else name


@pytest.mark.parametrize("options", [[], ["--jobs", "2"]], ids=["one process", "jobs"])
def test_non_bmp_names_are_read_named_and_written(tmpdir, options):
    images = os.path.join(str(tmpdir), "imgs")
    out = os.path.join(str(tmpdir), "out")
    os.mkdir(images)
    pixels = np.arange(12 * 16 * 3, dtype=np.uint8).reshape(12, 16, 3)
    for name in NAMES:
        with open(os.path.join(file_name(images), file_name(name)), "wb") as target:
            target.write(cv2.imencode(os.path.splitext(name)[1], pixels)[1].tobytes())
    listing = [entry.decode("utf-8") if PY2 else entry for entry in os.listdir(file_name(images))]
    process = subprocess.Popen([COMMAND] + options + [images, out, "180"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout, stderr = process.communicate()
    assert process.returncode == 0, stderr.decode("utf-8", "replace")
    expected = []
    for position, entry in enumerate(listing, 1):
        stem = os.path.splitext(entry)[0]
        expected += ["{}/2 {}_{}.jpg".format(position, stem, angle) for angle in (0, 180)]
    assert stdout.decode("utf-8").splitlines() == expected
    written = [entry.decode("utf-8") if PY2 else entry for entry in os.listdir(file_name(out))]
    assert sorted(written) == sorted(line.split(" ", 1)[1] for line in expected)
    for name in written:
        image = cv2.imdecode(np.fromfile(os.path.join(file_name(out), file_name(name)),
                                         dtype=np.uint8), cv2.IMREAD_COLOR)
        assert image.shape == (12, 16, 3)
