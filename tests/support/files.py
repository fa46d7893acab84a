"""Files and folders for the suites: inputs written, digests and snapshots taken, and the check
that a run kept every input."""

from __future__ import absolute_import, division, print_function

import errno
import hashlib
import os
import socket
import stat

import cv2
import numpy as np

from support.hosts import PY2

def makedirs(directory):
    """Creates `directory` with its parents; an existing one is fine."""
    try:
        os.makedirs(directory)
    except OSError as error:
        if error.errno != errno.EEXIST or not os.path.isdir(directory):
            raise


def digest(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def folder_digests(directory):
    """The digest of every entry of `directory`, by name."""
    return dict((name, digest(os.path.join(directory, name))) for name in os.listdir(directory))


def entry_state(path):
    """What an entry is, without opening any that is not a regular file: a link's target, a
    file's digest, a directory's own snapshot, or the type bits of any other kind."""
    mode = os.lstat(path).st_mode
    if stat.S_ISLNK(mode):
        return ("link", os.readlink(path))
    if stat.S_ISREG(mode):
        return ("file", digest(path))
    if stat.S_ISDIR(mode):
        return ("directory", snapshot(path))
    return ("kind", stat.S_IFMT(mode))


def snapshot(directory):
    """The state of every entry of `directory`, by name."""
    return dict((name, entry_state(os.path.join(directory, name)))
                for name in os.listdir(directory))


def assert_inputs_kept(directory, before, in_place=False, gone=()):
    """Every entry that `before` names (a snapshot, or folder_digests for plain files) is still
    as it was, under its name or, in place, under its 0-degree name; those in `gone` may not."""
    def kept(path, was):
        if not os.path.lexists(path):
            return False
        return (entry_state(path) if isinstance(was, tuple) else digest(path)) == was

    for name, was in before.items():
        if name in gone:
            continue
        moved = os.path.join(directory, os.path.splitext(name)[0] + "_0.jpg")
        assert kept(os.path.join(directory, name), was) or (in_place and kept(moved, was)), name


def make_socket(directory, name):
    """A Unix socket `name` in `directory`, no longer listened on."""
    # Bound from inside the directory: a socket's address holds about 100 bytes, which a
    # test's temporary path can pass.
    here = os.getcwd()
    os.chdir(directory)
    try:
        bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bound.bind(name)
        bound.close()
    finally:
        os.chdir(here)


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def write_text(path, text):
    with open(path, "w") as stream:
        stream.write(text)


def read_text(path):
    with open(path) as stream:
        return stream.read()


def random_image(seed, shape, dtype=np.uint8, high=256):
    """Repeatable random pixels of `shape` in [0, high)."""
    return np.random.RandomState(seed).randint(0, high, shape).astype(dtype)


def write_images(directory, names, size=(30, 40)):
    """Random colour images of `size` (height, width) under `names`; returns `directory`."""
    makedirs(directory)
    rng = np.random.RandomState(len(names))
    for name in names:
        assert cv2.imwrite(os.path.join(directory, name),
                           rng.randint(0, 256, tuple(size) + (3,)).astype(np.uint8))
    return directory


# Run at the start of every interpreter whose path has its folder: os.listdir gives the names
# of SWIVEL_TEST_LISTING first, in that order, then the others as the file system lists them.
LISTING_ORDER = """
import os
_listdir = os.listdir
_first = os.environ["SWIVEL_TEST_LISTING"].split(os.pathsep)

def listdir(path="."):
    found = _listdir(path)
    return [name for name in _first if name in found] + \\
        [name for name in found if name not in _first]

os.listdir = listdir
"""


def listing_order_environment(folder, names):
    """An environment in which a command lists directories with `names` in that order,
    whatever the file system's own order; `folder` holds the start-up file that does it."""
    makedirs(folder)
    write_text(os.path.join(folder, "sitecustomize.py"), LISTING_ORDER)
    return dict(os.environ, PYTHONPATH=folder, SWIVEL_TEST_LISTING=os.pathsep.join(names))


def host_text(name):
    """A file name as the host's listing gives it: bytes on 2.7."""
    return name.encode("utf-8") if PY2 else name


def tree(root):
    """Every folder, file (by its bytes) and link under `root`, by its path under it."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = ("folder",)
            elif not stat.S_ISREG(os.lstat(path).st_mode):  # never opened: a FIFO would block
                found[relative] = ("kind", stat.S_IFMT(os.lstat(path).st_mode))
            else:
                with open(path, "rb") as stream:
                    found[relative] = ("file", stream.read())
    return found


BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "bench")


def bench_rendition():
    """bench/rendition.py, the plain-Python rendition of rotate_image and of the batch loop that
    the benchmarks time, loaded from its file: one reference for the suites and the benchmarks,
    without bench/'s other modules on the path."""
    path = os.path.join(BENCH, "rendition.py")
    if PY2:
        import imp
        return imp.load_source("rendition", path)
    import importlib.util
    spec = importlib.util.spec_from_file_location("rendition", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
