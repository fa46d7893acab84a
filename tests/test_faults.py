"""Faults during a batch, through the command: each ends with a clear error and a non-zero
status, keeps every input with its bytes, and no progress line claims a file that is missing
or truncated."""

import hashlib
import os
import shutil
import signal
import subprocess
import time

import cv2
import pytest

from conftest import COMMAND, write_images

SIZE = (48, 64)


def make_inputs(directory, count):
    """`count` inputs; returns the digest of each by name."""
    write_images(directory, [f"p{index:02d}.png" for index in range(count)], SIZE)
    return {name: digest(directory / name) for name in os.listdir(directory)}


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


class Run:
    """The command running with its output read as it comes; it can be held still while a
    test changes the world, so that every line printed before the change is known."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([COMMAND, *map(str, arguments)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pending = b""
        self.lines = []

    def read_lines(self, count):
        while len(self.lines) < count:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            self.take(chunk)

    def take(self, chunk):
        self.pending += chunk
        *complete, self.pending = self.pending.split(b"\n")
        self.lines += [line.decode() for line in complete]

    def hold(self):
        """Stops the command and takes every line it printed so far."""
        self.process.send_signal(signal.SIGSTOP)
        time.sleep(0.1)
        os.set_blocking(self.process.stdout.fileno(), False)
        try:
            while chunk := os.read(self.process.stdout.fileno(), 65536):
                self.take(chunk)
        except BlockingIOError:
            pass
        os.set_blocking(self.process.stdout.fileno(), True)
        return len(self.lines)

    def resume_and_finish(self):
        self.process.send_signal(signal.SIGCONT)
        out, err = self.process.communicate(timeout=120)
        self.take(out)
        self.stderr = err.decode()
        return self.process.returncode


def assert_claims_hold(lines, out_dir):
    for line in lines:
        name = line.split(" ", 1)[1]
        image = cv2.imread(str(out_dir / name))
        assert image is not None and image.shape[:2] == SIZE, f"{name} missing or truncated"


def assert_inputs_kept(directory, digests, in_place=False, gone=()):
    for name, expected in digests.items():
        if name in gone:
            continue
        here = directory / name
        moved = directory / (os.path.splitext(name)[0] + "_0.jpg")
        assert (here.exists() and digest(here) == expected) or (
            in_place and moved.exists() and digest(moved) == expected), name


@pytest.fixture
def scratch_mount(tmp_path):
    """A small tmpfs of this test's own, where the machine allows mounting one."""
    point = tmp_path / "mount"
    point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(point)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip() or 'not permitted'}")
    yield point
    subprocess.run(["umount", "-l", str(point)], check=False)


def test_output_directory_removed_mid_run(tmp_path):
    digests = make_inputs(tmp_path / "in", 3)
    out = tmp_path / "out"
    run = Run(tmp_path / "in", out, 1)
    run.read_lines(2)
    before = run.hold()
    shutil.rmtree(out)
    assert run.resume_and_finish() == 1
    assert len(run.lines) == before  # the next write fails and prints nothing
    assert "OSError: could not write" in run.stderr
    assert 'File "swivel", line 80, in init swivel' in run.stderr
    assert_inputs_kept(tmp_path / "in", digests)


def test_output_directory_made_read_only_mid_run(tmp_path, scratch_mount):
    digests = make_inputs(tmp_path / "in", 3)
    run = Run(tmp_path / "in", scratch_mount, 1)
    run.read_lines(2)
    before = run.hold()
    subprocess.run(["mount", "-o", "remount,ro", str(scratch_mount)], check=True)
    assert run.resume_and_finish() == 1
    assert len(run.lines) == before
    assert "OSError: could not write" in run.stderr
    assert_claims_hold(run.lines, scratch_mount)
    assert_inputs_kept(tmp_path / "in", digests)


def test_full_disk_ends_the_run_without_claiming_a_truncated_file(tmp_path, scratch_mount):
    digests = make_inputs(tmp_path / "in", 4)
    run = Run(tmp_path / "in", scratch_mount, 1)
    assert run.resume_and_finish() == 1
    assert "OSError: could not write" in run.stderr
    assert 0 < len(run.lines) < 4 * 360
    assert_claims_hold(run.lines, scratch_mount)
    assert_inputs_kept(tmp_path / "in", digests)


@pytest.mark.parametrize("in_place", [False, True])
def test_input_removed_before_its_turn(tmp_path, in_place):
    images = tmp_path / "in"
    digests = make_inputs(images, 3)
    last = os.listdir(images)[-1]
    out = images if in_place else tmp_path / "out"
    run = Run(*((images, 1) if in_place else (images, out, 1)))
    run.read_lines(1)
    run.hold()
    (images / last).unlink()
    assert run.resume_and_finish() == 1
    if in_place:
        assert "FileNotFoundError" in run.stderr and "line 63" in run.stderr
    else:
        assert "ValueError: need more than 0 values to unpack" in run.stderr
        assert "line 70" in run.stderr
    assert_claims_hold(run.lines, out)
    assert_inputs_kept(images, digests, in_place=in_place, gone=(last,))


def test_standard_output_closed_early(tmp_path):
    digests = make_inputs(tmp_path / "in", 3)
    out = tmp_path / "out"
    pipeline = subprocess.run(
        f"'{COMMAND}' '{tmp_path / 'in'}' '{out}' 1 | head -n 1; exit ${{PIPESTATUS[0]}}",
        shell=True, executable="/bin/bash", capture_output=True, text=True, timeout=120)
    assert pipeline.returncode == 1
    assert "BrokenPipeError" in pipeline.stderr
    assert_claims_hold(pipeline.stdout.splitlines(), out)
    assert_inputs_kept(tmp_path / "in", digests)


@pytest.mark.parametrize("in_place", [False, True])
def test_interrupt_mid_run(tmp_path, in_place):
    images = tmp_path / "in"
    digests = make_inputs(images, 3)
    out = images if in_place else tmp_path / "out"
    run = Run(*((images, 1) if in_place else (images, out, 1)))
    run.read_lines(3)
    run.process.send_signal(signal.SIGINT)
    assert run.resume_and_finish() == 130
    assert "Traceback" not in run.stderr
    assert_claims_hold(run.lines, out)
    assert_inputs_kept(images, digests, in_place=in_place)
