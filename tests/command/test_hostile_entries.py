"""Entries of the input directory that are no image file: FIFOs, sockets, devices, directories,
broken links, names the file system's encoding cannot hold. Each ends the run with an error
(or, for a directory handed over whole, with none) and every input stays, with its bytes."""

from __future__ import absolute_import, division, print_function

import os
import stat
import struct
import sys
import zlib

import pytest

from support.files import (assert_inputs_kept, make_socket, read_bytes, read_text, snapshot,
                           write_images, write_text)
from support.hosts import PY2
from support.processes import failure, run

join = os.path.join

# A name that is not UTF-8: on 3.x it arrives as the str 'caf\udce9.png'.
NON_UTF8_NAME = b"caf\xe9.png"


def run_over(images, out, step, in_place):
    """The command over `images`; a regression to a read that blocks is killed by the watchdog
    and fails the test instead of hanging the suite."""
    return run(*([images, step] if in_place else [images, out, step]), timeout=60)


def as_bytes(path):
    return path if PY2 else os.fsencode(path)


def a_block_device():
    for name in sorted(os.listdir("/dev")):
        path = join("/dev", name)
        if stat.S_ISBLK(os.lstat(path).st_mode):
            return path
    return None


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def write_giant_png_header(path):
    """A PNG whose header claims 50000 x 50000 pixels and holds none."""
    header = struct.pack(">IIBBBBB", 50000, 50000, 8, 2, 0, 0, 0)
    with open(path, "wb") as stream:
        stream.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
                     png_chunk(b"IDAT", zlib.compress(b"")) + png_chunk(b"IEND", b""))


def make_directory(path):
    os.mkdir(path)
    write_text(join(path, "inner.txt"), "kept")


BUILDERS = {
    "FIFO": os.mkfifo,
    "socket": lambda path: make_socket(*os.path.split(path)),
    "link to /dev/null": lambda path: os.symlink("/dev/null", path),
    "link to /dev/zero": lambda path: os.symlink("/dev/zero", path),
    "link to a block device": lambda path: os.symlink(a_block_device(), path),
    "directory": make_directory,
    "dangling link": lambda path: os.symlink(join(os.path.dirname(path), "missing"), path),
    "link loop": lambda path: os.symlink(os.path.basename(path), path),
    "PNG claiming 50000x50000": write_giant_png_header,
}


@pytest.fixture
def batch(tmp_dir):
    """make(kind): imgs/ holding the image cat.png and an entry `odd` of that kind; returns
    (imgs, out), out not yet made."""

    def make(kind):
        if kind == "link to a block device" and a_block_device() is None:
            pytest.skip("no block device under /dev")
        images = write_images(join(tmp_dir, "imgs"), ["cat.png"])
        BUILDERS[kind](join(images, "odd"))
        return images, join(tmp_dir, "out")

    return make


@pytest.mark.parametrize("in_place", [False, True], ids=["out_dir", "in_place"])
@pytest.mark.parametrize(
    "kind, shown",
    [("FIFO", "a FIFO"), ("socket", "a socket"), ("link to /dev/null", "a character device"),
     ("link to /dev/zero", "a character device"), ("link to a block device", "a block device")],
)
def test_an_entry_of_another_kind_is_refused_before_it_is_read(batch, kind, shown, in_place):
    images, out = batch(kind)
    before = snapshot(images)
    process = run_over(images, out, 90, in_place)
    assert process.returncode == 1
    assert failure(process.stderr) == (
        ['File "swivel", line 58, in init swivel'],
        "OSError: refusing to read '{}': it is {}, not a regular file or a directory".format(
            join(images, "odd"), shown))
    assert snapshot(images)["odd"] == before["odd"]  # neither read nor handed over
    assert_inputs_kept(images, before, in_place)
    assert not [line for line in process.stdout.splitlines() if "odd" in line]


@pytest.mark.parametrize("in_place", [False, True], ids=["out_dir", "in_place"])
@pytest.mark.parametrize("kind", ["directory", "dangling link", "link loop",
                                  "PNG claiming 50000x50000"])
def test_an_entry_the_reader_cannot_take_still_fails_as_it_did(batch, kind, in_place):
    images, out = batch(kind)
    before = snapshot(images)
    process = run_over(images, out, 90, in_place)
    assert process.returncode == 1
    entries, last = failure(process.stderr)
    # The reader gives None (the sweep cannot unpack its shape), or refuses the giant header
    # itself, as newer OpenCV releases do.
    assert (entries, last) == (['File "swivel", line 70, in init swivel'],
                               "ValueError: need more than 0 values to unpack") or (
        kind.startswith("PNG") and entries == ['File "swivel", line 58, in init swivel'] and
        last.startswith("cv2.error:"))
    assert_inputs_kept(images, before, in_place)


def test_a_directory_in_place_with_a_full_turn_is_handed_over_whole(batch):
    images, _ = batch("directory")
    os.remove(join(images, "cat.png"))
    process = run_over(images, None, 360, in_place=True)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "1/1 odd_0.jpg\n"
    assert os.listdir(images) == ["odd_0.jpg"]
    assert read_text(join(images, "odd_0.jpg", "inner.txt")) == "kept"


@pytest.mark.parametrize("in_place", [False, True], ids=["out_dir", "in_place"])
def test_a_name_not_valid_in_the_file_system_encoding(tmp_dir, in_place):
    images = write_images(join(tmp_dir, "imgs"), ["x.png"])
    out = join(tmp_dir, "out")
    source = join(as_bytes(images), NON_UTF8_NAME)
    os.rename(join(as_bytes(images), b"x.png"), source)
    contents = read_bytes(source)
    process = run_over(images, out, 180, in_place)
    written = sorted(os.listdir(as_bytes(images if in_place else out)))
    if PY2:
        # Names are byte strings on 2.7 and reach OpenCV as they are.
        assert process.returncode == 0, process.stderr
        assert written == [b"caf\xe9_0.jpg", b"caf\xe9_180.jpg"]
        kept = join(as_bytes(images), b"caf\xe9_0.jpg") if in_place else source
        assert read_bytes(kept) == contents
    else:
        assert process.returncode == 1
        assert failure(process.stderr) == (
            ['File "swivel", line 58, in init swivel'],
            "ValueError: refusing {!r}: its name is not valid in the file-system encoding "
            "({})".format(os.fsdecode(source), sys.getfilesystemencoding()))
        assert process.stdout == ""
        assert written == ([NON_UTF8_NAME] if in_place else [])
        assert read_bytes(source) == contents
