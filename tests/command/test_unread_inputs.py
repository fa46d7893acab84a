"""An output over an input of the run, in every mode: in place, refused while that input is
still unread, its name free for a later entry's copy once its hand-over has moved it; where no
hand-over moves it (the folder named two ways), refused before anything is written."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from support.files import listing_order_environment, read_bytes, write_images
from support.hosts import HOST
from support.processes import failure, run

join = os.path.join

MODES = pytest.mark.parametrize("options", [[], ["--jobs", "2"]], ids=["one process", "jobs"])


@MODES
def test_an_input_handed_over_leaves_its_name_to_a_later_copy(tmp_dir, options):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat_180.jpg"])
    before = dict((name, read_bytes(join(images, name))) for name in os.listdir(images))
    order = listing_order_environment(join(tmp_dir, "order"), ["cat_180.jpg", "cat.png"])
    process = run(*(options + [images, 180]), env=order)
    assert process.returncode == 0, process.stderr
    assert process.stdout == ("1/2 cat_180_0.jpg\n1/2 cat_180_180.jpg\n"
                              "2/2 cat_0.jpg\n2/2 cat_180.jpg\n")
    assert sorted(os.listdir(images)) == ["cat_0.jpg", "cat_180.jpg", "cat_180_0.jpg",
                                          "cat_180_180.jpg"]
    # The copy of cat.png at 180 degrees took the name only after cat_180.jpg was moved.
    assert read_bytes(join(images, "cat_180.jpg")) != before["cat_180.jpg"]
    assert read_bytes(join(images, "cat_180_0.jpg")) == before["cat_180.jpg"]
    assert read_bytes(join(images, "cat_0.jpg")) == before["cat.png"]


@MODES
@pytest.mark.parametrize("listed", [["cat_180.jpg", "cat.png"], ["cat.png", "cat_180.jpg"]],
                         ids=["read first", "unread"])
def test_an_input_that_no_hand_over_moves_is_never_written_over(tmp_dir, options, listed):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat_180.jpg"])
    before = dict((name, read_bytes(join(images, name))) for name in os.listdir(images))
    order = listing_order_environment(join(tmp_dir, "order"), listed)
    process = run(*(options + [images, images + os.sep, 180]), env=order)
    assert (process.returncode, process.stdout) == (1, "")
    entries, last = failure(process.stderr)
    assert entries == ['File "swivel", line 80, in init swivel']
    assert last == ("{}: refusing to write '{}': it is the input '{}' of this run (OUT_DIR and "
                    "IN_DIR overlap), which no copy replaces".format(
                        HOST["existing file"], join(images + os.sep, "cat_180.jpg"),
                        join(images, "cat_180.jpg")))
    assert dict((name, read_bytes(join(images, name))) for name in os.listdir(images)) == before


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
