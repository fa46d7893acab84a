"""An output over an input of the run: refused only while that input is still unread, in every
mode; once read, its name is free for a later entry's copy, as in the one-process run."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from support.files import listing_order_environment, read_bytes, write_images
from support.hosts import HOST
from support.processes import failure, run

join = os.path.join

MODES = pytest.mark.parametrize("options", [[], ["--jobs", "2"]], ids=["one process", "jobs"])


@MODES
@pytest.mark.parametrize("in_place", [True, False], ids=["in place", "named two ways"])
def test_an_input_already_read_leaves_its_name_to_a_later_copy(tmp_dir, options, in_place):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat_180.jpg"])
    before = dict((name, read_bytes(join(images, name))) for name in os.listdir(images))
    order = listing_order_environment(join(tmp_dir, "order"), ["cat_180.jpg", "cat.png"])
    directories = [images] if in_place else [images, images + os.sep]
    process = run(*(options + directories + [180]), env=order)
    assert process.returncode == 0, process.stderr
    assert process.stdout == ("1/2 cat_180_0.jpg\n1/2 cat_180_180.jpg\n"
                              "2/2 cat_0.jpg\n2/2 cat_180.jpg\n")
    made = ["cat_0.jpg", "cat_180.jpg", "cat_180_0.jpg", "cat_180_180.jpg"]
    assert sorted(os.listdir(images)) == (made if in_place else ["cat.png"] + made)
    # The copy of cat.png at 180 degrees took the name only after cat_180.jpg was read.
    assert read_bytes(join(images, "cat_180.jpg")) != before["cat_180.jpg"]
    if in_place:
        assert read_bytes(join(images, "cat_180_0.jpg")) == before["cat_180.jpg"]
        assert read_bytes(join(images, "cat_0.jpg")) == before["cat.png"]


@MODES
def test_an_input_still_unread_is_never_written_over(tmp_dir, options):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat_180.jpg"])
    before = read_bytes(join(images, "cat_180.jpg"))
    order = listing_order_environment(join(tmp_dir, "order"), ["cat.png", "cat_180.jpg"])
    process = run(*(options + [images, 180]), env=order)
    assert process.returncode == 1
    entries, last = failure(process.stderr)
    assert entries == ['File "swivel", line 80, in init swivel']
    assert last == ("{}: refusing to write '{}': it is an input of this run".format(
        HOST["existing file"], join(images, "cat_180.jpg")))
    assert read_bytes(join(images, "cat_180.jpg")) == before
    # Alone, the run meets the refusal at the entry, after the hand-over before it; a parallel
    # run refuses before anything is written.
    assert process.stdout == ("" if options else "1/2 cat_0.jpg\n")
    assert sorted(os.listdir(images)) == ["cat.png" if options else "cat_0.jpg", "cat_180.jpg"]
