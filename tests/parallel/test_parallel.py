"""`swivel --jobs` and `swivel --scheduler` as a user runs them: the files, progress lines and
endings of the one-process run in every mode, its refusals before anything is written,
workers that cannot see the files, a worker that dies, an interrupt, an unreachable scheduler
and wrong options."""

from __future__ import absolute_import, division, print_function

import os
import shutil
import signal
import subprocess
import time

import cv2
import numpy as np
import pytest

from support.cluster import HIDING, Cluster
from support.files import (digest, folder_digests, listing_order_environment, make_socket,
                           read_bytes, write_images, write_text)
from support.ends import PARTIAL_PREFIX, alive, children
from support.hosts import HOST, PY2, refused_move
from support.processes import (COMMAND, communicate, failure, free_port, run,
                               run_process, RunningCommand, to_text)
from support.standins import boxfit_stand_in

join = os.path.join

# Dask's current releases run on 3.9 and later only.
NEEDS_DASK = pytest.mark.py3_only(reason="Dask")


def outcome(arguments, cwd=None, env=None):
    """The command's (status, standard output, standard error), to compare two runs whole."""
    done = run(*arguments, cwd=cwd, env=env)
    return done.returncode, done.stdout, done.stderr


def ending(result):
    """A finished run's status, standard output and standard error, without the warnings that
    OpenCV's reader logs for what it cannot read (where the reading happened, a worker or
    the command, and when, in their own form): the run's own words, to compare."""
    status, out, err = result
    return status, out, "".join(line for line in err.splitlines(True)
                                if not line.startswith("[ WARN:"))


def outputs(directory):
    """The files under their final names: a worker killed in the middle of a write leaves its
    partial file, which no run takes as an output or an input."""
    return dict((name, read_bytes(join(directory, name))) for name in os.listdir(directory)
                if not name.startswith(PARTIAL_PREFIX))


# Stands in for boxfit wherever the run's sweep happens: it refuses an image 37 pixels wide.
BOXFIT_STAND_IN = boxfit_stand_in('raise ValueError("boxfit refuses a width of 37")')


@pytest.fixture(scope="module")
def stand_ins(tmpdir_factory):
    """A folder for PYTHONPATH whose boxfit refuses images 37 pixels wide."""
    folder = str(tmpdir_factory.mktemp("stand-ins"))
    write_text(join(folder, "boxfit.py"), BOXFIT_STAND_IN)
    return folder


@pytest.fixture(scope="module")
def cluster(tmpdir_factory, stand_ins):
    pytest.importorskip("distributed")
    started = Cluster(join(str(tmpdir_factory.mktemp("dask")), "cluster"), 2,
                      python_path=stand_ins)
    yield started
    started.close()


@pytest.fixture(scope="module")
def unseen(tmpdir_factory):
    """A folder that the workers of `blind_cluster` cannot see."""
    return str(tmpdir_factory.mktemp("unseen"))


@pytest.fixture(scope="module")
def blind_cluster(tmpdir_factory, stand_ins, unseen):
    pytest.importorskip("distributed")
    if run_process(HIDING + [unseen, "true"]).returncode != 0:
        pytest.skip("no mount namespaces here (unshare needs root)")
    started = Cluster(join(str(tmpdir_factory.mktemp("blind-dask")), "cluster"), 2,
                      hidden=unseen, python_path=stand_ins)
    yield started
    started.close()


def option_for(mode, request):
    if mode == "dask":
        return ["--scheduler", request.getfixturevalue("cluster").address]
    if mode == "dask, bytes sent":
        return ["--scheduler", request.getfixturevalue("cluster").address, "--storage", "send"]
    return {"jobs": ["--jobs", "3"], "auto": ["--jobs", "auto"], "short": ["-j2"]}[mode]


DASK_MODES = [pytest.param("dask", marks=NEEDS_DASK),
              pytest.param("dask, bytes sent", marks=NEEDS_DASK)]
MODES = ["jobs", "auto", "short"] + DASK_MODES
FAILING_MODES = ["jobs"] + DASK_MODES


def make_twin_inputs(tmp_dir, names, size=(36, 52)):
    """The same inputs in `in` and `copy`, made alike in one order, so that both directories
    list their entries alike: one for the parallel run, one for the one-process run."""
    for directory in ("in", "copy"):
        write_images(join(tmp_dir, directory), names, size=size)
    return join(tmp_dir, "in"), join(tmp_dir, "copy")


def arguments_for(layout, images, out):
    return [images, 60] if layout == "in place" else [images, out, 60]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("layout", ["two directories", "in place", "shared stems"])
def test_files_and_lines_equal_the_one_process_run(tmp_dir, request, mode, layout):
    names = ["p%02d.png" % k for k in range(7)] + ["q.jpg"]
    if layout == "shared stems":
        names += ["p03.jpg", "p03.bmp"]  # the later input's copies replace the earlier's
    images, copy = make_twin_inputs(tmp_dir, names)
    expected = outcome(arguments_for(layout, copy, join(tmp_dir, "one")))
    assert expected[0] == 0, expected[2]
    got = outcome(option_for(mode, request) +
                  arguments_for(layout, images, join(tmp_dir, "many")))
    assert got == expected
    if layout == "in place":
        assert outputs(images) == outputs(copy)
    else:
        assert outputs(join(tmp_dir, "many")) == outputs(join(tmp_dir, "one"))
    # A finished run leaves no partial name behind, in any mode.
    for folder in ([images, copy] if layout == "in place" else
                   [join(tmp_dir, "many"), join(tmp_dir, "one")]):
        assert [n for n in os.listdir(folder) if n.startswith(PARTIAL_PREFIX)] == []


@pytest.mark.parametrize("extension, parameters", [
    (".jpg", []), (".png", []), (".webp", [cv2.IMWRITE_WEBP_QUALITY, 70]),
    (".jpg", [cv2.IMWRITE_JPEG_QUALITY, 80]),
])
def test_workers_encode_the_bytes_the_image_writer_writes(tmp_dir, extension, parameters):
    # A copy is cv2.imencode's bytes in an unnamed file linked into place, and workers away
    # from the output directory send back what was written in their own folder: the bytes must
    # be cv2.imwrite's, whatever the format and wherever the file was written.
    rng = np.random.RandomState(5)
    for index, shape in enumerate([(30, 40, 3), (480, 640, 3), (17, 9, 3), (64, 64)]):
        img = rng.randint(0, 256, shape).astype(np.uint8)
        path = join(tmp_dir, "%d%s" % (index, extension))
        assert cv2.imwrite(path, img, parameters)
        encoded, buffer = cv2.imencode(extension, img, parameters)
        assert encoded
        assert buffer.tobytes() == read_bytes(path)


@pytest.mark.parametrize("mode", ["one process", "jobs"])
def test_a_rerun_replaces_every_copy_whole(tmp_dir, mode):
    names = ["a.png", "b.jpg"]
    out = join(tmp_dir, "out")
    option = [] if mode == "one process" else ["--jobs", "2"]
    for size in ((30, 40), (20, 50)):  # the second inputs' copies differ from the first's
        images = write_images(join(tmp_dir, "in-%d" % size[0]), names, size=size)
        done = run(*(option + [images, out, 90]))
        assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(out)) == sorted("%s_%d.jpg" % (stem, angle) for stem in "ab"
                                             for angle in (0, 90, 180, 270))
    for name in os.listdir(out):
        assert cv2.imread(join(out, name)).shape[:2] == (20, 50)


CV2_THAT_CANNOT_LOAD = "raise ImportError('this OpenCV cannot load')\n"


def run_with_closed_output(arguments, env=None):
    """The command with its standard output closed, as `swivel ... 1>&-` runs it."""
    # The shell closes it, as for a user: no Python code runs in the child before its exec.
    process = subprocess.Popen(["sh", "-c", 'exec "$0" "$@" 1>&-', COMMAND] +
                               [str(a) for a in arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, close_fds=True)
    _, stderr = communicate(process, 300)
    return process.returncode, "", to_text(stderr)


def ending_case(name, tmp_dir, stand_ins):
    """For each way a run can end in failure: (the run's arguments for one directory of
    inputs, an environment, how to run it, the module's lines and last line expected)."""
    env = dict(os.environ)
    runner = outcome
    names = ["p%02d.png" % k for k in range(5)]
    size = (36, 52)
    arguments = lambda images, out: [images, out, 90]
    if name == "inside the sweep":
        size = (20, 37)
        env["PYTHONPATH"] = stand_ins
        lines, last = [76], "ValueError: boxfit refuses a width of 37"
    elif name == "at the imports":
        shim = join(tmp_dir, "shim")
        os.makedirs(shim)
        write_text(join(shim, "cv2.py"), CV2_THAT_CANNOT_LOAD)
        env["PYTHONPATH"] = shim
        lines, last = [3], "ImportError: this OpenCV cannot load"
    elif name == "at the progress line":
        runner = run_with_closed_output
        # 2.7's standard output is a file on the closed descriptor: writes fail only at the
        # command's last flush, after the run.
        lines, last = (None, None) if PY2 else (
            [81], "AttributeError: 'NoneType' object has no attribute 'write'")
    elif name == "at the command line":
        arguments = lambda images, out: [images, out, "x"]
        lines, last = [46], "ValueError: invalid literal for int() with base 10: 'x'"
    else:  # a missing input directory, named alone or with an output directory
        arguments = {
            "a missing input directory": lambda images, out: [images + "-typo", 90],
            "a missing input directory, two directories":
                lambda images, out: [images + "-typo", out, 90],
        }[name]
        lines, last = [53], None
    return names, size, arguments, env, runner, lines, last


def name_in_ending(case):
    """Whether the ending names the input directory, which differs between the two runs."""
    return case.startswith("a missing input directory")


ENDINGS = ["inside the sweep", "at the imports", "at the progress line", "at the command line",
           "a missing input directory", "a missing input directory, two directories"]


@pytest.mark.parametrize("mode", FAILING_MODES)
@pytest.mark.parametrize("case", ENDINGS)
def test_a_run_ends_as_the_one_process_run_ends(tmp_dir, request, stand_ins, mode, case):
    names, size, arguments, env, runner, lines, last = ending_case(case, tmp_dir, stand_ins)
    images, copy = make_twin_inputs(tmp_dir, names, size=size)
    expected = runner(arguments(copy, join(tmp_dir, "one")), env=env)
    got = runner(option_for(mode, request) + arguments(images, join(tmp_dir, "many")), env=env)
    assert expected[0] == 1
    if lines is not None:
        assert failure(expected[2])[0] == ['File "swivel", line %d, in init swivel' % n
                                           for n in lines]
    if name_in_ending(case):
        assert failure(expected[2])[1].startswith(HOST["listing a missing directory"])
        # Each run names its own directory, which is all that tells the two endings apart.
        assert got[:2] == expected[:2]
        assert got[2].replace(images, copy) == expected[2]
        assert not os.path.exists(images + "-typo")
        assert not os.path.exists(join(tmp_dir, "many"))
    else:
        assert last is None or failure(expected[2])[1] == last
        assert got == expected


@pytest.mark.parametrize("mode", ["none"] + FAILING_MODES)
@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_an_empty_input_directory_is_a_run_that_writes_nothing(tmp_dir, request, mode, in_place):
    images = join(tmp_dir, "in")
    os.makedirs(images)
    out = images if in_place else join(tmp_dir, "out")
    options = [] if mode == "none" else option_for(mode, request)
    assert outcome(options + [images] + ([] if in_place else [out]) + [90]) == (0, "", "")
    assert os.listdir(out) == []


def make_fifo(directory, name):
    os.mkfifo(join(directory, name))


def make_device_link(directory, name):
    os.symlink(os.devnull, join(directory, name))


def make_undecodable(directory, name):
    with open(join(directory.encode(), b"bad\xff.png"), "wb") as target:
        target.write(b"x")


def step_zero(images, out):
    return [images, out, "0"], 46, (
        "ValueError: the angle step must be a whole number of degrees above 0, not 0")


def negative_step(images, out):
    return [images, "-30"], 48, (
        "ValueError: the angle step must be a whole number of degrees above 0, not -30")


def occupied_hand_over(images, out):
    # cat.png and cat.jpg both hand over to cat_0.jpg: the later one in the listing is refused.
    later = [name for name in os.listdir(images) if name.startswith("cat.")][-1]
    return [images, 90], 63, refused_move(join(images, later), join(images, "cat_0.jpg"))


def over_an_input(images, out):
    # The folder named two ways: no hand-over moves the input that a copy would replace.
    return [images, images + "/", 180], 80, (
        "%s: refusing to write '%s/cat_180.jpg': it is the input '%s/cat_180.jpg' of this run "
        "(OUT_DIR and IN_DIR overlap), which no copy replaces"
        % (HOST["existing file"], images, images))


def refused_kind(entry, kind):
    def case(images, out):
        return [images, out, 90], 58, (
            "OSError: refusing to read '%s/%s': it is %s, not a regular file or a directory"
            % (images, entry, kind))
    return case


def undecodable_name(images, out):
    return [images, out, 90], 58, (
        "ValueError: refusing '%s/bad\\udcff.png': its name is not valid in the file-system "
        "encoding (utf-8)" % images)


@pytest.mark.parametrize("mode", FAILING_MODES)
@pytest.mark.parametrize("names, maker, case", [
    (["cat.png"], None, step_zero),
    (["cat.png"], None, negative_step),
    (["a.png", "cat.png", "cat.jpg"], None, occupied_hand_over),
    (["a.png", "cat.png", "cat_180.jpg"], None, over_an_input),
    (["a.png", "b.png"], (make_fifo, "pipe"), refused_kind("pipe", "a FIFO")),
    (["a.png"], (make_socket, "sock"), refused_kind("sock", "a socket")),
    (["a.png"], (make_device_link, "null"), refused_kind("null", "a character device")),
    pytest.param(["a.png", "b.png"], (make_undecodable, None), undecodable_name,
                 marks=pytest.mark.py3_only(reason="names are byte strings on 2.7")),
], ids=["step 0", "negative step", "occupied hand-over", "over an input", "fifo", "socket",
        "device link", "undecodable name"])
def test_refusals_before_anything_is_written(tmp_dir, request, mode, names, maker, case):
    images = write_images(join(tmp_dir, "in"), names, size=(20, 30))
    if maker is not None:
        maker[0](images, maker[1])
    before = sorted(os.listdir(images))
    contents = dict((name, digest(join(images, name))) for name in names)
    arguments, line, message = case(images, join(tmp_dir, "out"))
    # An output over an input, listed after the entry whose copy it would be.
    env = listing_order_environment(join(tmp_dir, "order"), names) if case is over_an_input \
        else None
    status, out, err = outcome(option_for(mode, request) + arguments, env=env)
    assert (status, out) == (1, "")
    assert failure(err) == (['File "swivel", line %d, in init swivel' % line], message)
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
    images, copy = make_twin_inputs(tmp_dir, names)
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
    expected = outcome(reference)
    assert expected[0] == 1
    got = outcome(option_for(mode, request) + parallel)
    assert ending(got) == ending(expected)
    assert failure(got[2]) == (['File "swivel", line 70, in init swivel'],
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


@NEEDS_DASK
@pytest.mark.parametrize("storage", [[], ["--storage", "send"]], ids=["found out", "told"])
@pytest.mark.parametrize("layout", ["two directories", "in place", "shared stems"])
def test_workers_that_cannot_see_the_files_get_them_sent(tmp_dir, unseen, blind_cluster,
                                                         storage, layout):
    own = join(unseen, os.path.basename(tmp_dir))
    names = ["p%02d.png" % k for k in range(7)] + ["q.jpg"]
    if layout == "shared stems":
        names += ["p03.jpg", "p03.bmp"]
    images, copy = make_twin_inputs(own, names)
    expected = outcome(arguments_for(layout, copy, join(own, "one")))
    assert expected[0] == 0, expected[2]
    got = outcome(["--scheduler", blind_cluster.address] + storage +
              arguments_for(layout, images, join(own, "many")))
    assert got == expected
    if layout == "in place":
        assert outputs(images) == outputs(copy)
    else:
        assert outputs(join(own, "many")) == outputs(join(own, "one"))


# Makes the command fail wherever it would read an input to send it to a worker.
NO_BYTES_SENT = """
from _swivel_command import cluster
def _refuse(path):
    raise AssertionError("the command read %s to send it" % path)
cluster._read_payload = _refuse
"""


@NEEDS_DASK
@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_workers_that_see_the_files_are_sent_only_names(tmp_dir, cluster, in_place):
    names = ["p%02d.png" % k for k in range(6)]
    images, copy = make_twin_inputs(tmp_dir, names)
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "sitecustomize.py"), NO_BYTES_SENT)
    layout = "in place" if in_place else "two directories"
    expected = outcome(arguments_for(layout, copy, join(tmp_dir, "one")))
    got = outcome(["--scheduler", cluster.address] + arguments_for(layout, images,
                                                               join(tmp_dir, "many")),
              env=dict(os.environ, PYTHONPATH=shim))
    assert got == expected
    assert sorted(os.listdir(images if in_place else join(tmp_dir, "many"))) == \
        sorted(os.listdir(copy if in_place else join(tmp_dir, "one")))
    # The probe of the output directory is gone.
    assert not [name for name in os.listdir(join(tmp_dir, "many") if not in_place else images)
                if name.startswith(".swivel-probe")]


def starting_in_place(folder):
    # As a run starting in place after a kill changes its folder: a partial file removed,
    # an input handed over to its 0-degree name, a copy rewritten, a copy landing.
    os.remove(join(folder, PARTIAL_PREFIX + "x.jpg"))
    os.rename(join(folder, "a.png"), join(folder, "a_0.jpg"))
    write_text(join(folder, "b_90.jpg"), "rewritten, longer than before")
    write_text(join(folder, "c_90.jpg"), "landed")


def a_copy_of_it(folder):
    # Another machine's folder of the same path and names.
    shutil.copytree(folder, folder + "-copy")
    shutil.rmtree(folder)
    os.rename(folder + "-copy", folder)


@pytest.mark.parametrize("change,seen", [(starting_in_place, True), (a_copy_of_it, False)],
                         ids=["a folder that changes as it is probed", "another folder"])
def test_a_worker_sees_the_command_s_folder_however_its_entries_change(tmp_dir, change, seen):
    from _swivel_command.cluster import _identity, _sees
    folder = join(tmp_dir, "in")
    os.mkdir(folder)
    for name in (PARTIAL_PREFIX + "x.jpg", "a.png", "b_90.jpg", "c.png"):
        write_text(join(folder, name), name)
    identity = _identity(folder)
    change(folder)
    assert _sees(folder, identity, None) is seen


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
    return images, folder_digests(images)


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
    # As a terminal does: the interrupt reaches the command and its workers alike. The workers
    # first: they ignore it and live on until the command ends them, which it may do before a
    # signal to them sent after its own arrives.
    for pid in workers + [running.process.pid]:
        os.kill(pid, signal.SIGINT)
    assert running.finish() == 130
    assert "Traceback" not in running.stderr
    assert not any(alive(pid) for pid in workers)
    assert_claims_and_inputs_hold(running.lines, out, images, digests)


# Stands in for OpenCV, whose thread count a worker sets as the last step of its start (the
# command has loaded the engine and OpenCV before the workers fork, so that step is the one
# left that can fail): the workers named by SWIVEL_TEST_WHICH ("first" to arrive, "others",
# "every") do the action there; the command and the rest go on with the real OpenCV.
OPENCV_STAND_IN = """
import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [path for path in sys.path if os.path.abspath(path or os.curdir) != here]
stand_in = sys.modules.pop("cv2")  # held: 2.7 empties a module that nothing holds
import cv2 as real
command = os.getpid()
set_thread_count = real.setNumThreads

def chosen():
    try:
        os.mkdir(os.environ["SWIVEL_TEST_GATE"])
        first = True
    except OSError:
        first = False
    which = os.environ["SWIVEL_TEST_WHICH"]
    return which == "every" or first == (which == "first")

def setNumThreads(count):
    if os.getpid() != command and chosen():
%s
    return set_thread_count(count)

real.setNumThreads = setNumThreads
sys.modules["cv2"] = real
"""

CANNOT_START = '        raise RuntimeError("this worker cannot start")'
STARTS_SLOWLY = "        time.sleep(600)"


def stand_in_environment(tmp_dir, action, which):
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "cv2.py"), OPENCV_STAND_IN % action)
    return dict(os.environ, PYTHONPATH=shim, SWIVEL_TEST_GATE=join(tmp_dir, "gate"),
                SWIVEL_TEST_WHICH=which)


@pytest.mark.parametrize("which", ["every", "first"])
@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_a_worker_that_cannot_start_ends_the_run_with_its_error(tmp_dir, which, in_place):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(6)],
                          size=(240, 320))
    digests = folder_digests(images)
    out = images if in_place else join(tmp_dir, "out")
    status, stdout, stderr = outcome(
        ["--jobs", "3", images] + ([] if in_place else [out]) + [10],
        env=stand_in_environment(tmp_dir, CANNOT_START, which))
    assert status == 1
    assert stderr.startswith("swivel: error: the worker process "), stderr
    assert " could not start:\n" in stderr
    assert stderr.rstrip().endswith("RuntimeError: this worker cannot start")
    assert_claims_and_inputs_hold(stdout.splitlines(), out, images, digests)
    if which == "every":
        assert stdout == ""
        assert sorted(os.listdir(out)) == (sorted(digests) if in_place else [])


def test_a_worker_still_starting_when_the_run_ends_is_stopped_without_a_word(tmp_dir):
    names = ["p%02d.png" % k for k in range(3)]
    for directory in ("in", "copy"):
        write_images(join(tmp_dir, directory), names)
    expected = outcome([join(tmp_dir, "copy"), join(tmp_dir, "one"), 90])
    # The first worker does every input while the others are still in their import.
    got = outcome(["--jobs", "3", join(tmp_dir, "in"), join(tmp_dir, "many"), 90],
              env=stand_in_environment(tmp_dir, STARTS_SLOWLY, "others"))
    assert got == expected
    assert outputs(join(tmp_dir, "many")) == outputs(join(tmp_dir, "one"))


@NEEDS_DASK
def test_a_dask_worker_killed_during_the_run_is_replaced_by_the_others(tmp_dir, slow_inputs):
    pytest.importorskip("distributed")
    images, _ = slow_inputs
    expected = outcome([images, join(tmp_dir, "one"), 3])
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
    status, out, err = outcome(["--scheduler", address, images, join(tmp_dir, "out"), 90])
    assert time.time() - started < 60
    assert (status, out) == (1, "")
    assert err.startswith("swivel: error: cannot reach the Dask scheduler at %s: " % address)
    assert not os.path.exists(join(tmp_dir, "out"))
    assert os.listdir(images) == ["cat.png"]


@pytest.mark.parametrize("arguments, message", [
    (["--jobs", "0", "in", "90"], "--jobs needs a whole number above 0 or 'auto', not '0'"),
    (["--jobs", "x", "in", "90"], "--jobs needs a whole number above 0 or 'auto', not 'x'"),
    (["-j-1", "in", "90"], "--jobs needs a whole number above 0 or 'auto', not '-1'"),
    (["--jobs=99999999999", "in", "90"], "not '99999999999'"),
    (["in", "90", "--jobs"], "--jobs needs a value"),
    (["--scheduler=", "in", "90"], "--scheduler needs an address"),
    (["--jobs", "2", "--scheduler", "tcp://127.0.0.1:1", "in", "90"], "cannot be used together"),
    (["--frobnicate", "in", "90"], "unknown option '--frobnicate'"),
    (["--scheduler", "tcp://127.0.0.1:1", "--storage", "nfs", "in", "90"],
     "--storage needs auto, shared or send, not 'nfs'"),
    (["--storage", "send", "in", "90"], "--storage goes with --scheduler"),
    (["-x", "90"], "unknown option '-x'"),
])
def test_option_errors_are_usage_errors_and_make_nothing(tmp_dir, arguments, message):
    status, out, err = outcome(arguments, cwd=tmp_dir)
    assert (status, out) == (2, "")
    assert message in err and "usage: swivel [--jobs N|auto] [--scheduler ADDRESS" in err
    assert os.listdir(tmp_dir) == []


def test_help_describes_every_option():
    for option in (["-h"], ["--help"], ["in", "--jobs", "2", "-h"]):
        status, out, _ = outcome(option)
        assert status == 0
        assert out.startswith("usage: swivel [--jobs N|auto] [--scheduler ADDRESS [--storage "
                              "auto|shared|send]]\n")
        for described in ("-j N, --jobs N", "--scheduler ADDRESS", "--storage MODE", "auto",
                          "--  ", 'pip install "swivel[dask]"'):
            assert described in out


@pytest.mark.parametrize("options", [[], ["--jobs", "2"]])
@pytest.mark.parametrize("directory", ["-h", "--jobs"])
def test_a_double_dash_lets_a_directory_look_like_an_option(tmp_dir, options, directory):
    write_images(join(tmp_dir, directory), ["cat.png"])
    status, out, err = outcome(options + ["--", directory, "out", 180], cwd=tmp_dir)
    assert status == 0, err
    assert out == "1/1 cat_0.jpg\n1/1 cat_180.jpg\n"
    assert sorted(os.listdir(join(tmp_dir, "out"))) == ["cat_0.jpg", "cat_180.jpg"]
