"""Faults during a batch, through the command: each ends with a clear error and a non-zero
status, keeps every input with its bytes, and no progress line claims a file that is missing
or truncated."""

from __future__ import absolute_import, division, print_function

import os
import shutil
import signal
import time

import cv2
import pytest

from support.ends import PARTIAL_PREFIX
from support.files import assert_inputs_kept, folder_digests, write_images
from support.hosts import HOST
from support.processes import (COMMAND, communicate, run_process, RunningCommand, set_blocking,
                               to_text, would_block)

SIZE = (48, 64)

join = os.path.join


def make_inputs(directory, count):
    """`count` inputs; returns the digest of each by name."""
    write_images(directory, ["p{:02d}.png".format(index) for index in range(count)], SIZE)
    return folder_digests(directory)


class Run(RunningCommand):
    """The command running with its output read as it comes; it can be held still while a
    test changes the world, so that every line printed before the change is known."""

    def __init__(self, *arguments):
        RunningCommand.__init__(self, arguments)

    def hold(self):
        """Stops the command and takes every line it printed so far; a line it had begun to
        print counts, since its file was complete before the line began. (A host whose
        standard output is block-buffered, as 2.7's C file is on a pipe, hands lines over in
        pieces.)"""
        self.process.send_signal(signal.SIGSTOP)
        time.sleep(0.1)
        descriptor = self.process.stdout.fileno()
        set_blocking(descriptor, False)
        try:
            while True:
                chunk = os.read(descriptor, 65536)
                if not chunk:
                    break
                self.take(chunk)
        except OSError as error:
            if not would_block(error):
                raise
        set_blocking(descriptor, True)
        return len(self.lines) + (1 if self.pending else 0)

    def resume_and_finish(self):
        self.process.send_signal(signal.SIGCONT)
        out, err = communicate(self.process, 120)
        self.take(out)
        self.stderr = to_text(err)
        return self.process.returncode


def assert_claims_hold(lines, out_dir):
    for line in lines:
        name = line.split(" ", 1)[1]
        image = cv2.imread(join(out_dir, name))
        assert image is not None and image.shape[:2] == SIZE, (
            "{} missing or truncated".format(name))


@pytest.fixture
def scratch_mount(tmp_dir):
    """A small tmpfs of this test's own, where the machine allows mounting one."""
    point = join(tmp_dir, "mount")
    os.mkdir(point)
    mounted = run_process(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", point])
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: {}".format(mounted.stderr.strip() or
                                                           "not permitted"))
    yield point
    run_process(["umount", "-l", point])


def test_output_directory_removed_mid_run(tmp_dir):
    digests = make_inputs(join(tmp_dir, "in"), 3)
    out = join(tmp_dir, "out")
    run = Run(join(tmp_dir, "in"), out, 1)
    run.read_lines(2)
    before = run.hold()
    written = len(os.listdir(out))
    shutil.rmtree(out)
    assert run.resume_and_finish() == 1
    # The next write fails and prints nothing: every line names a file written before the
    # removal. (Lines a block-buffered standard output, 2.7's C file on a pipe, still held at
    # the stop come out after it.)
    assert before <= len(run.lines) <= written
    # A copy is written under a partial name, then renamed: held between the two, the run
    # meets the removal at the rename, whose partial file went with the directory.
    assert ("OSError: could not write" in run.stderr or
            "[Errno 2] No such file or directory" in run.stderr), run.stderr
    assert 'File "swivel", line 80, in init swivel' in run.stderr
    assert_inputs_kept(join(tmp_dir, "in"), digests)


def test_output_directory_made_read_only_mid_run(tmp_dir, scratch_mount):
    digests = make_inputs(join(tmp_dir, "in"), 3)
    run = Run(join(tmp_dir, "in"), scratch_mount, 1)
    run.read_lines(2)
    # A file open for writing keeps the mount writable ("mount point is busy"): a command held
    # in the middle of a write is let go on a moment, until it is held between two files.
    for _ in range(200):
        before = run.hold()
        written = len(os.listdir(scratch_mount))
        if run_process(["mount", "-o", "remount,ro", scratch_mount]).returncode == 0:
            break
        run.process.send_signal(signal.SIGCONT)
        time.sleep(0.005)
    else:
        raise AssertionError("the command was always held with a file open for writing")
    assert run.resume_and_finish() == 1
    assert before <= len(run.lines) <= written  # as with the directory removed
    # Held between a copy's partial write and its rename, the run meets the mount at the
    # rename.
    assert ("OSError: could not write" in run.stderr or
            "[Errno 30] Read-only file system" in run.stderr), run.stderr
    assert_claims_hold(run.lines, scratch_mount)
    assert_inputs_kept(join(tmp_dir, "in"), digests)


def test_full_disk_ends_the_run_without_claiming_a_truncated_file(tmp_dir, scratch_mount):
    digests = make_inputs(join(tmp_dir, "in"), 4)
    run = Run(join(tmp_dir, "in"), scratch_mount, 1)
    assert run.resume_and_finish() == 1
    assert "OSError: could not write" in run.stderr
    assert 0 < len(run.lines) < 4 * 360
    assert_claims_hold(run.lines, scratch_mount)
    assert_inputs_kept(join(tmp_dir, "in"), digests)


@pytest.mark.parametrize("in_place", [False, True])
def test_input_removed_before_its_turn(tmp_dir, in_place):
    images = join(tmp_dir, "in")
    digests = make_inputs(images, 3)
    last = os.listdir(images)[-1]
    out = images if in_place else join(tmp_dir, "out")
    run = Run(*((images, 1) if in_place else (images, out, 1)))
    run.read_lines(1)
    run.hold()
    os.remove(join(images, last))
    assert run.resume_and_finish() == 1
    if in_place:
        assert HOST["moving a missing file"] in run.stderr and "line 63" in run.stderr
    else:
        assert "ValueError: need more than 0 values to unpack" in run.stderr
        assert "line 70" in run.stderr
    assert_claims_hold(run.lines, out)
    assert_inputs_kept(images, digests, in_place=in_place, gone=(last,))


@pytest.mark.parametrize("options", [[], ["--jobs", "2"]], ids=["one process", "jobs"])
def test_standard_output_closed_early_ends_the_run_quietly(tmp_dir, options):
    digests = make_inputs(join(tmp_dir, "in"), 3)
    out = join(tmp_dir, "out")
    # Unbuffered, so that the reader is gone before the run ends: buffered, a host from 3.14
    # (128 KiB) hands this run's whole output to the pipe in one write at its end.
    pipeline = run_process(
        "'{}' {} '{}' '{}' 1 | head -n 1; exit ${{PIPESTATUS[0]}}".format(
            COMMAND, " ".join(options), join(tmp_dir, "in"), out),
        shell=True, executable="/bin/bash", timeout=120,
        env=dict(os.environ, PYTHONUNBUFFERED="1"))
    # As a Unix tool that SIGPIPE ends: 128 + 13, and not a word.
    assert (pipeline.returncode, pipeline.stderr) == (141, "")
    assert_claims_hold(pipeline.stdout.splitlines(), out)
    assert_inputs_kept(join(tmp_dir, "in"), digests)
    assert not [name for name in os.listdir(out) if name.startswith(PARTIAL_PREFIX)]


@pytest.mark.parametrize("in_place", [False, True])
def test_interrupt_mid_run(tmp_dir, in_place):
    images = join(tmp_dir, "in")
    digests = make_inputs(images, 3)
    out = images if in_place else join(tmp_dir, "out")
    run = Run(*((images, 1) if in_place else (images, out, 1)))
    run.read_lines(3)
    run.process.send_signal(signal.SIGINT)
    assert run.resume_and_finish() == 130
    assert "Traceback" not in run.stderr
    assert_claims_hold(run.lines, out)
    assert_inputs_kept(images, digests, in_place=in_place)
