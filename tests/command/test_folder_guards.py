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


def while_held(start, during, attempts=3):
    """`during(folders)` while the run that `start(place)` makes (a RunningCommand and its
    folders) is held still with its locks after its first lines: started again in a new place
    where a machine fast enough ended it before it could be held."""
    for attempt in range(attempts):
        running, folders = start(str(attempt))
        held = False
        try:
            running.read_lines(2)
            held = running.held()
            if held:
                result = during(folders)
        finally:
            if running.process.returncode is None:
                running.process.send_signal(signal.SIGCONT)
                running.process.send_signal(signal.SIGINT)
            running.finish()
        if held:
            return result
    raise AssertionError("the first run ended before it could be held, %d times" % attempts)


@pytest.mark.parametrize("first", sorted(MODES))
def test_a_second_run_in_place_on_a_folder_in_use_is_refused_before_it_moves_anything(
        tmp_dir, first):
    def start(place):
        images = write_images(join(tmp_dir, place, "in"), ["p%02d.png" % k for k in range(12)],
                              size=(240, 320))
        return RunningCommand(MODES[first] + [images, 1]), images

    images, second = while_held(start, lambda images: (images, run(images, 90)))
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
    # The user's next batch in the folder, the first one's copies taken away.
    os.remove(join(images, "p00_180.jpg"))
    os.rename(join(images, "p00_0.jpg"), join(images, "p01.png"))
    assert run(images, 180).returncode == 0


def tree_in_use(tmp_dir):
    top = write_images(join(tmp_dir, "L1"), ["p00.png", "p01.png"], size=(240, 320))
    # Far more work than a fast machine does between two lines and a stop.
    write_images(join(top, "sub"), ["p%02d.png" % k for k in range(2, 12)], size=(240, 320))
    return top, join(top, "sub")


def a_resume_running(tmp_dir, mode):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(12)],
                          size=(240, 320))
    out = join(tmp_dir, "out")
    first = RunningCommand(mode + [images, out, 1])
    first.read_lines(2)
    first.process.send_signal(signal.SIGSTOP)
    first.process.send_signal(signal.SIGINT)
    first.process.send_signal(signal.SIGCONT)
    first.finish()
    return images, out


# (the folders, the running run, the refused one, the refusal, the folder it names)
LOCKS = {
    "in place inside a -r tree": (tree_in_use, lambda top, sub: ["-r", top, 1],
                                  lambda top, sub: [sub, 90],
                                  "refusing to work in place: another run of swivel is "
                                  "working in this folder", 1),
    "-r above a run in place": (tree_in_use, lambda top, sub: [sub, 1],
                                lambda top, sub: ["-r", top, 90],
                                "refusing to work in place: another run of swivel is working "
                                "in this folder of the tree", 1),
    "a resume to a resumed run's OUT_DIR": (a_resume_running,
                                            lambda images, out: ["--resume", images, out, 1],
                                            lambda images, out: ["--resume", images, out, 1],
                                            "refusing to resume: another run of swivel is "
                                            "working in this output directory", 1),
}


@pytest.mark.parametrize("first", sorted(MODES))
@pytest.mark.parametrize("case", sorted(LOCKS))
def test_a_run_meeting_another_run_s_lock_is_refused_saying_what_it_is(tmp_dir, first, case):
    make, running_argv, refused_argv, refusal, named = LOCKS[case]

    def start(place):
        place = join(tmp_dir, place)
        folders = make(place, MODES[first]) if make is a_resume_running else make(place)
        return RunningCommand(MODES[first] + running_argv(*folders)), folders

    folders, second = while_held(start, lambda folders: (folders, run(*refused_argv(*folders))))
    assert (second.returncode, second.stdout) == (1, "")
    entries, last = failure(second.stderr)
    assert entries == ['File "swivel", line 53, in init swivel']
    assert last.endswith("[Errno 16] %s: %r" % (refusal, folders[named])), last
    # Nothing of the refused run's: no copy of a copy.
    assert not any("_0_" in name for name in os.listdir(folders[1]))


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


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_a_tree_s_partial_folders_are_neither_inputs_nor_folders(tmp_dir, in_place):
    top = write_images(join(tmp_dir, "in"), ["p00.png"])
    write_images(join(top, "cats"), ["p01.png"])
    # Another run's worker may remove its partial folder while this run lists the tree.
    leftover = join(top, "cats", PARTIAL_PREFIX + "4242-1f-1")
    os.mkdir(leftover)
    write_text(join(leftover, "2.jpg"), "half a JPEG")
    out = top if in_place else join(tmp_dir, "out")
    done = run(*(["-r", top, 180] if in_place else ["-r", top, out, 180]))
    assert done.returncode == 0, done.stderr
    assert sorted(line.split(" ", 1)[1] for line in done.stdout.splitlines()) == [
        "cats/p01_0.jpg", "cats/p01_180.jpg", "p00_0.jpg", "p00_180.jpg"]
    # In place the run removes it, as at the top; beside another run's outputs it is let be.
    assert os.path.exists(join(leftover, "2.jpg")) == (not in_place)
