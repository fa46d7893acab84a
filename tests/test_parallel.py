"""`swivel --jobs` and `swivel --scheduler` as a user runs them: the files and progress lines
of the one-process run, its refusals before anything is written, failures, a worker that dies,
an interrupt, an unreachable scheduler and wrong options."""

from __future__ import absolute_import, division, print_function

import os
import signal
import socket
import subprocess
import time

import cv2
import numpy as np
import pytest

from conftest import (COMMAND, HOST, RunningCommand, digest, kill_quietly, read_bytes,
                      refused_move, run_process, write_images, write_text)

join = os.path.join

# Dask's current releases run on 3.9 and later only.
NEEDS_DASK = pytest.mark.py3_only(reason="Dask")


def run(arguments, cwd=None, env=None):
    """The command with `arguments`: (status, standard output, standard error)."""
    done = run_process([COMMAND] + list(arguments), cwd=cwd, env=env, timeout=300)
    return done.returncode, done.stdout, done.stderr


def failure(stderr):
    """The module's traceback entries and the last line of a failed run's standard error."""
    lines = stderr.strip().splitlines()
    return [line.strip() for line in lines if line.strip().startswith('File "swivel"')], lines[-1]


def outputs(directory):
    return dict((name, read_bytes(join(directory, name))) for name in os.listdir(directory))


def children(pid):
    """The process ids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except (IOError, OSError):
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (IOError, OSError):
        return False


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def stop(process):
    """Ends a process of the cluster by its id, and reaps it."""
    if process.poll() is None:
        process.terminate()
        deadline = time.time() + 30
        while process.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        kill_quietly(process)
        process.wait()


class Cluster(object):
    """A Dask scheduler on loopback and single-threaded workers, each started with Dask's own
    command in a working directory of its own, so that no worker sees the inputs."""

    def __init__(self, directory, workers):
        dask = join(os.path.dirname(COMMAND), "dask")
        os.makedirs(directory)
        self.log = open(join(directory, "cluster.log"), "w")
        self.address = "tcp://127.0.0.1:%d" % free_port()
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
        common = dict(cwd=directory, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.scheduler = subprocess.Popen(
            [dask, "scheduler", "--host", "127.0.0.1", "--port", self.address.rsplit(":", 1)[1],
             "--no-dashboard"], **common)
        self.workers = [subprocess.Popen(
            [dask, "worker", self.address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
             "--host", "127.0.0.1", "--local-directory", directory], **common)
            for _ in range(workers)]
        try:
            self.wait_for(workers)
        except BaseException:
            self.close()
            raise

    def wait_for(self, count):
        from distributed import Client
        deadline = time.time() + 120
        with Client(self.address, timeout=60) as client:
            while len(client.scheduler_info()["workers"]) < count:
                assert time.time() < deadline, "the cluster's workers did not join"
                time.sleep(0.2)

    def close(self):
        for process in self.workers + [self.scheduler]:
            stop(process)
        self.log.close()


@pytest.fixture(scope="module")
def cluster(tmpdir_factory):
    pytest.importorskip("distributed")
    started = Cluster(join(str(tmpdir_factory.mktemp("dask")), "cluster"), 2)
    yield started
    started.close()


def option_for(mode, request):
    if mode == "dask":
        return ["--scheduler", request.getfixturevalue("cluster").address]
    return {"jobs": ["--jobs", "3"], "auto": ["--jobs", "auto"], "short": ["-j2"]}[mode]


MODES = ["jobs", "auto", "short", pytest.param("dask", marks=NEEDS_DASK)]
FAILING_MODES = ["jobs", pytest.param("dask", marks=NEEDS_DASK)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("layout", ["two directories", "in place", "shared stems"])
def test_files_and_lines_equal_the_one_process_run(tmp_dir, request, mode, layout):
    names = ["p%02d.png" % k for k in range(7)] + ["q.jpg"]
    if layout == "shared stems":
        names += ["p03.jpg", "p03.bmp"]  # the later input's copies replace the earlier's
    # Made alike, in one order, so that both directories list their entries alike.
    for directory in ("in", "copy"):
        write_images(join(tmp_dir, directory), names, size=(36, 52))
    if layout == "in place":
        reference = [join(tmp_dir, "copy"), 60]
        parallel = [join(tmp_dir, "in"), 60]
    else:
        reference = [join(tmp_dir, "copy"), join(tmp_dir, "one"), 60]
        parallel = [join(tmp_dir, "in"), join(tmp_dir, "many"), 60]
    expected = run(reference)
    assert expected[0] == 0, expected[2]
    got = run(option_for(mode, request) + parallel)
    assert got == expected
    written = join(tmp_dir, "in" if layout == "in place" else "many")
    assert outputs(written) == outputs(reference[-2])


def test_workers_encode_the_bytes_the_image_writer_writes(tmp_dir):
    # The cluster's workers encode in memory and the command writes their bytes: equal files
    # need cv2.imencode to give what cv2.imwrite writes.
    rng = np.random.RandomState(5)
    for index, shape in enumerate([(30, 40, 3), (480, 640, 3), (17, 9, 3), (64, 64)]):
        img = rng.randint(0, 256, shape).astype(np.uint8)
        path = join(tmp_dir, "%d.jpg" % index)
        assert cv2.imwrite(path, img)
        encoded, buffer = cv2.imencode(".jpg", img)
        assert encoded
        assert buffer.tobytes() == read_bytes(path)


def make_fifo(directory, name):
    os.mkfifo(join(directory, name))


def make_socket(directory, name):
    # Bound from inside the directory: a socket's address holds about 100 bytes, which a
    # test's temporary path can pass.
    here = os.getcwd()
    os.chdir(directory)
    try:
        bound = socket.socket(socket.AF_UNIX)
        bound.bind(name)
        bound.close()
    finally:
        os.chdir(here)


def make_device_link(directory, name):
    os.symlink(os.devnull, join(directory, name))


def make_undecodable(directory, name):
    with open(join(directory.encode(), b"bad\xff.png"), "wb") as target:
        target.write(b"x")


@pytest.mark.parametrize("mode", FAILING_MODES)
@pytest.mark.parametrize("names, maker, arguments, line, message", [
    (["cat.png"], None, ["{in}", "{out}", "0"], 46,
     "ValueError: the angle step must be a whole number of degrees above 0, not 0"),
    (["cat.png"], None, ["{in}", "-30"], 48,
     "ValueError: the angle step must be a whole number of degrees above 0, not -30"),
    (["a.png", "cat.png", "cat.jpg"], None, ["{in}", "90"], 63, "{refused move}"),
    (["a.png", "cat.png", "cat_180.jpg"], None, ["{in}", "{in}/", "180"], 80,
     "{existing file}: refusing to write '{in}/cat_180.jpg': it is an input of this run"),
    (["a.png", "b.png"], (make_fifo, "pipe"), ["{in}", "{out}", "90"], 58,
     "OSError: refusing to read '{in}/pipe': it is a FIFO, not a regular file or a directory"),
    (["a.png"], (make_socket, "sock"), ["{in}", "{out}", "90"], 58,
     "OSError: refusing to read '{in}/sock': it is a socket, not a regular file or a directory"),
    (["a.png"], (make_device_link, "null"), ["{in}", "{out}", "90"], 58,
     "OSError: refusing to read '{in}/null': it is a character device, not a regular file or "
     "a directory"),
    pytest.param(["a.png", "b.png"], (make_undecodable, None), ["{in}", "{out}", "90"], 58,
                 "ValueError: refusing '{in}/bad\\udcff.png': its name is not valid in the "
                 "file-system encoding (utf-8)",
                 marks=pytest.mark.py3_only(reason="names are byte strings on 2.7")),
], ids=["step 0", "negative step", "occupied hand-over", "over an input", "fifo", "socket",
        "device link", "undecodable name"])
def test_refusals_before_anything_is_written(tmp_dir, request, mode, names, maker, arguments,
                                             line, message):
    images = write_images(join(tmp_dir, "in"), names, size=(20, 30))
    if maker is not None:
        maker[0](images, maker[1])
    before = sorted(os.listdir(images))
    contents = dict((name, digest(join(images, name))) for name in names)
    listed = [n for n in os.listdir(images) if n.startswith("cat.")]
    fill = {"in": images, "out": join(tmp_dir, "out"), "existing file": HOST["existing file"]}
    if listed:
        fill["refused move"] = refused_move(join(images, listed[-1]), join(images, "cat_0.jpg"))
    status, out, err = run(option_for(mode, request) + [a.format(**fill) for a in arguments])
    assert (status, out) == (1, "")
    assert failure(err) == (['File "swivel", line %d, in init swivel' % line],
                            message.format(**fill))
    assert sorted(os.listdir(images)) == before
    assert dict((name, digest(join(images, name))) for name in names) == contents
    out_dir = join(tmp_dir, "out")
    assert not os.path.exists(out_dir) or os.listdir(out_dir) == []


def make_middle(directory, name):
    """What takes the place of the middle entry in each directory."""
    return {
        "no image": lambda path: write_text(path, "not an image"),
        "dangling link": lambda path: os.symlink(join(directory, "gone"), path),
        "directory": os.mkdir,
    }[name]


@pytest.mark.parametrize("mode", FAILING_MODES)
@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
@pytest.mark.parametrize("middle", ["no image", "dangling link", "directory"])
def test_an_entry_that_is_no_image_in_the_middle_ends_the_run_as_it_does_alone(
        tmp_dir, request, mode, in_place, middle):
    names = ["p%02d.png" % k for k in range(9)]
    images = write_images(join(tmp_dir, "in"), names, size=(36, 52))
    copy = write_images(join(tmp_dir, "copy"), names, size=(36, 52))
    entry = os.listdir(images)[4]
    assert os.listdir(copy) == os.listdir(images)
    for directory in (images, copy):
        os.remove(join(directory, entry))
        make_middle(directory, middle)(join(directory, entry))
    digests = dict((name, digest(join(images, name))) for name in os.listdir(images)
                   if name != entry)
    if in_place:
        reference, parallel, out = [copy, 90], [images, 90], images
    else:
        reference = [copy, join(tmp_dir, "one"), 90]
        parallel = [images, join(tmp_dir, "many"), 90]
        out = join(tmp_dir, "many")
    expected = run(reference)
    assert expected[0] == 1
    got = run(option_for(mode, request) + parallel)
    assert got[:2] == expected[:2]
    assert failure(got[2]) == failure(expected[2]) == (
        ['File "swivel", line 70, in init swivel'],
        "ValueError: need more than 0 values to unpack")
    handed_over = os.path.splitext(entry)[0] + "_0.jpg"
    for line in got[1].splitlines():
        written = join(out, line.split(" ", 1)[1])
        if os.path.basename(written) != handed_over:
            assert cv2.imread(written).shape == (36, 52, 3)
    for name, expected_digest in digests.items():
        moved = join(images, os.path.splitext(name)[0] + "_0.jpg")
        kept = join(images, name) if os.path.exists(join(images, name)) else moved
        assert digest(kept) == expected_digest


def assert_claims_and_inputs_hold(lines, out, images, digests):
    for line in lines:
        image = cv2.imread(join(out, line.split(" ", 1)[1]))
        assert image is not None and image.shape == (240, 320, 3), line
    for name, expected in digests.items():
        moved = join(images, os.path.splitext(name)[0] + "_0.jpg")
        here = join(images, name)
        assert digest(here if os.path.exists(here) else moved) == expected, name


@pytest.fixture
def slow_inputs(tmp_dir):
    """Inputs whose run at one degree a step lasts long enough to be interrupted."""
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(8)],
                          size=(240, 320))
    return images, dict((name, digest(join(images, name))) for name in os.listdir(images))


def start_slow_run(tmp_dir, images, in_place, jobs, lines):
    """`swivel --jobs` at one degree a step, once it has printed `lines` lines: the run, its
    output directory and its workers' process ids."""
    out = images if in_place else join(tmp_dir, "out")
    running = RunningCommand(["--jobs", str(jobs), images] + ([] if in_place else [out]) + [1])
    running.read_lines(lines)
    workers = children(running.process.pid)
    assert len(workers) == jobs
    return running, out, workers


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_a_worker_killed_during_the_run_ends_it_with_a_clear_error(tmp_dir, slow_inputs,
                                                                    in_place):
    images, digests = slow_inputs
    running, out, workers = start_slow_run(tmp_dir, images, in_place, jobs=2, lines=1)
    os.kill(workers[0], signal.SIGKILL)
    assert running.finish() == 1
    assert "the worker process %d was killed by signal 9 (SIGKILL)" % workers[0] in \
        running.stderr
    assert "Traceback" not in running.stderr
    assert not any(alive(pid) for pid in workers)
    assert_claims_and_inputs_hold(running.lines, out, images, digests)
    assert len(running.lines) < 8 * 360


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_an_interrupt_exits_130_and_leaves_no_worker(tmp_dir, slow_inputs, in_place):
    images, digests = slow_inputs
    running, out, workers = start_slow_run(tmp_dir, images, in_place, jobs=3, lines=2)
    # As a terminal does: the interrupt reaches the command and its workers alike.
    for pid in [running.process.pid] + workers:
        os.kill(pid, signal.SIGINT)
    assert running.finish() == 130
    assert "Traceback" not in running.stderr
    assert not any(alive(pid) for pid in workers)
    assert_claims_and_inputs_hold(running.lines, out, images, digests)


# Stands in for cv2 in the workers (the command itself never imports it): the workers named by
# SWIVEL_TEST_WHICH ("first" to arrive, "others", "every") do the action; the rest load the
# real OpenCV.
CV2_STAND_IN = """
import os, sys, time
try:
    os.mkdir(os.environ["SWIVEL_TEST_GATE"])
    first = True
except OSError:
    first = False
which = os.environ["SWIVEL_TEST_WHICH"]
if which == "every" or first == (which == "first"):
%s
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [path for path in sys.path if os.path.abspath(path or os.curdir) != here]
del sys.modules["cv2"]
import cv2
"""

CANNOT_LOAD = '    raise ImportError("this OpenCV cannot load")'
# An extension's import turns any exception inside it, a stop included, into ImportError.
LOADS_SLOWLY = ("    try:\n"
                "        time.sleep(600)\n"
                "    except BaseException:\n"
                "        raise ImportError('the import was cut short')")


def stand_in_environment(tmp_dir, action, which):
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "cv2.py"), CV2_STAND_IN % action)
    return dict(os.environ, PYTHONPATH=shim, SWIVEL_TEST_GATE=join(tmp_dir, "gate"),
                SWIVEL_TEST_WHICH=which)


@pytest.mark.parametrize("which", ["every", "first"])
@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_a_worker_that_cannot_start_ends_the_run_with_its_error(tmp_dir, which, in_place):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(6)],
                          size=(240, 320))
    digests = dict((name, digest(join(images, name))) for name in os.listdir(images))
    out = images if in_place else join(tmp_dir, "out")
    status, stdout, stderr = run(
        ["--jobs", "3", images] + ([] if in_place else [out]) + [10],
        env=stand_in_environment(tmp_dir, CANNOT_LOAD, which))
    assert status == 1
    assert stderr.startswith("swivel: error: the worker process "), stderr
    assert " could not start:\n" in stderr
    assert stderr.rstrip().endswith("ImportError: this OpenCV cannot load")
    assert_claims_and_inputs_hold(stdout.splitlines(), out, images, digests)
    if which == "every":
        assert stdout == ""
        assert sorted(os.listdir(out)) == (sorted(digests) if in_place else [])


def test_a_worker_still_starting_when_the_run_ends_is_stopped_without_a_word(tmp_dir):
    names = ["p%02d.png" % k for k in range(3)]
    for directory in ("in", "copy"):
        write_images(join(tmp_dir, directory), names)
    expected = run([join(tmp_dir, "copy"), join(tmp_dir, "one"), 90])
    # The first worker does every input while the others are still in their import.
    got = run(["--jobs", "3", join(tmp_dir, "in"), join(tmp_dir, "many"), 90],
              env=stand_in_environment(tmp_dir, LOADS_SLOWLY, "others"))
    assert got == expected
    assert outputs(join(tmp_dir, "many")) == outputs(join(tmp_dir, "one"))


@NEEDS_DASK
def test_a_dask_worker_killed_during_the_run_is_replaced_by_the_others(tmp_dir, slow_inputs):
    pytest.importorskip("distributed")
    images, _ = slow_inputs
    expected = run([images, join(tmp_dir, "one"), 3])
    own = Cluster(join(tmp_dir, "cluster"), 2)
    try:
        running = RunningCommand(["--scheduler", own.address, images, join(tmp_dir, "many"), 3])
        running.read_lines(1)
        os.kill(own.workers[0].pid, signal.SIGKILL)
        assert running.finish() == 0, running.stderr
    finally:
        own.close()
    assert "\n".join(running.lines) + "\n" == expected[1]
    assert outputs(join(tmp_dir, "many")) == outputs(join(tmp_dir, "one"))


@NEEDS_DASK
def test_an_interrupt_of_a_dask_run_exits_130(cluster, slow_inputs):
    images, digests = slow_inputs
    running = RunningCommand(["--scheduler", cluster.address, images, 1])
    running.read_lines(1)
    running.process.send_signal(signal.SIGINT)
    assert running.finish() == 130
    assert "Traceback" not in running.stderr
    assert_claims_and_inputs_hold(running.lines, images, images, digests)


@NEEDS_DASK
def test_an_unreachable_scheduler_is_named_and_nothing_is_written(tmp_dir):
    pytest.importorskip("distributed")
    images = write_images(join(tmp_dir, "in"), ["cat.png"])
    address = "tcp://127.0.0.1:%d" % free_port()
    started = time.time()
    status, out, err = run(["--scheduler", address, images, join(tmp_dir, "out"), 90])
    assert time.time() - started < 60
    assert (status, out) == (1, "")
    assert err.startswith("swivel: error: cannot reach the Dask scheduler at %s: " % address)
    assert not os.path.exists(join(tmp_dir, "out"))
    assert os.listdir(images) == ["cat.png"]


def test_without_dask_the_scheduler_option_says_how_to_install_it(tmp_dir):
    hidden = join(tmp_dir, "hidden")
    os.mkdir(hidden)
    write_text(join(hidden, "distributed.py"), "raise ImportError('No module named distributed')\n")
    images = write_images(join(tmp_dir, "in"), ["cat.png"])
    env = dict(os.environ, PYTHONPATH=hidden)
    status, out, err = run(["--scheduler", "tcp://127.0.0.1:8786", images,
                            join(tmp_dir, "out"), 90], env=env)
    assert (status, out) == (1, "")
    assert 'pip install "swivel[dask]"' in err
    assert not os.path.exists(join(tmp_dir, "out"))


@pytest.mark.parametrize("arguments, message", [
    (["--jobs", "0", "in", "90"], "--jobs needs a whole number above 0 or 'auto', not '0'"),
    (["--jobs", "x", "in", "90"], "--jobs needs a whole number above 0 or 'auto', not 'x'"),
    (["-j-1", "in", "90"], "--jobs needs a whole number above 0 or 'auto', not '-1'"),
    (["--jobs=99999999999", "in", "90"], "not '99999999999'"),
    (["in", "90", "--jobs"], "--jobs needs a value"),
    (["--scheduler=", "in", "90"], "--scheduler needs an address"),
    (["--jobs", "2", "--scheduler", "tcp://127.0.0.1:1", "in", "90"], "cannot be used together"),
    (["--frobnicate", "in", "90"], "unknown option '--frobnicate'"),
    (["-x", "90"], "unknown option '-x'"),
])
def test_option_errors_are_usage_errors_and_make_nothing(tmp_dir, arguments, message):
    status, out, err = run(arguments, cwd=tmp_dir)
    assert (status, out) == (2, "")
    assert message in err and "usage: swivel [--jobs N|auto] [--scheduler ADDRESS]" in err
    assert os.listdir(tmp_dir) == []


def test_help_describes_every_option():
    for option in (["-h"], ["--help"], ["in", "--jobs", "2", "-h"]):
        status, out, _ = run(option)
        assert status == 0
        assert out.startswith("usage: swivel [--jobs N|auto] [--scheduler ADDRESS] [--] "
                              "IN_DIR [OUT_DIR] STEP\n")
        for described in ("-j N, --jobs N", "--scheduler ADDRESS", "auto", "--  ",
                          'pip install "swivel[dask]"'):
            assert described in out


@pytest.mark.parametrize("options", [[], ["--jobs", "2"]])
@pytest.mark.parametrize("directory", ["-h", "--jobs"])
def test_a_double_dash_lets_a_directory_look_like_an_option(tmp_dir, options, directory):
    write_images(join(tmp_dir, directory), ["cat.png"])
    status, out, err = run(options + ["--", directory, "out", 180], cwd=tmp_dir)
    assert status == 0, err
    assert out == "1/1 cat_0.jpg\n1/1 cat_180.jpg\n"
    assert sorted(os.listdir(join(tmp_dir, "out"))) == ["cat_0.jpg", "cat_180.jpg"]
