"""What a run asks of its folders before it makes anything: an IN_DIR that is a directory, and
one run at a time in place on a folder; and what it does with the partial copies a killed run
left there."""

from __future__ import absolute_import, division, print_function

import os
import signal

import pytest

from support.ends import PARTIAL_PREFIX
from support.files import snapshot, write_images, write_text
from support.processes import RunningCommand, failure, run

join = os.path.join

MODES = {"one process": [], "jobs": ["--jobs", "2"]}


@pytest.mark.parametrize("mode", sorted(MODES))
def test_an_input_that_is_a_file_is_refused_before_anything_is_made(tmp_dir, mode):
    given = join(tmp_dir, "photo.png")
    write_text(given, "not a directory")
    out = join(tmp_dir, "out")
    done = run(*(MODES[mode] + [given, out, 90]))
    assert done.returncode == 1
    entries, last = failure(done.stderr)
    assert entries == ['File "swivel", line 53, in init swivel']
    assert last.endswith("[Errno 20] Not a directory: %r" % given)
    assert not os.path.exists(out)


@pytest.mark.parametrize("first", sorted(MODES))
def test_a_second_run_in_place_on_a_folder_in_use_is_refused_before_it_moves_anything(
        tmp_dir, first):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(6)],
                          size=(240, 320))
    running = RunningCommand(MODES[first] + [images, 1])
    try:
        running.read_lines(2)
        second = run(images, 90)
    finally:
        running.process.send_signal(signal.SIGINT)
        running.finish()
    assert second.returncode == 1
    assert second.stdout == ""
    entries, last = failure(second.stderr)
    assert entries == ['File "swivel", line 53, in init swivel']
    assert "another run of swivel is working in this folder" in last
    assert repr(images) in last
    # Nothing of the second run's: no copy of a copy.
    assert not any("_0_" in name for name in os.listdir(images))


def test_runs_after_each_other_in_place_are_not_refused(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["p00.png"])
    assert run(images, 180).returncode == 0
    assert run(images, 180).returncode == 0


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
@pytest.mark.parametrize("folder", [False, True], ids=["partial file", "partial folder"])
def test_a_killed_runs_partial_copies_are_no_inputs(tmp_dir, in_place, folder):
    images = write_images(join(tmp_dir, "in"), ["p00.png", "p01.png"])
    # A killed worker leaves its partial folder, holding the copy it was writing.
    leftover = PARTIAL_PREFIX + ("4242-1f-1" if folder else "4242-1f-1.jpg")
    if folder:
        os.mkdir(join(images, leftover))
        write_text(join(images, leftover, "2.jpg"), "half a JPEG")
    else:
        write_text(join(images, leftover), "half a JPEG")
    before = snapshot(images)
    out = images if in_place else join(tmp_dir, "out")
    done = run(*([images, 180] if in_place else [images, out, 180]))
    assert done.returncode == 0, done.stderr
    # Two inputs, two copies each: the partial file is no entry of the listing.
    assert sorted(line.split(" ", 1)[1] for line in done.stdout.splitlines()) == [
        "p00_0.jpg", "p00_180.jpg", "p01_0.jpg", "p01_180.jpg"]
    assert all(line.startswith(("1/2 ", "2/2 ")) for line in done.stdout.splitlines())
    # In place, the run that holds the folder removes it; beside another run's outputs it is
    # let be.
    assert os.path.exists(join(images, leftover)) == (not in_place)
    if not in_place:
        assert snapshot(images) == before
