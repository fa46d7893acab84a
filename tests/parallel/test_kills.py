"""The batch killed or stopped: a kill in the middle of a write leaves no cut-off copy under a
final name in any mode, a stop signal to a `--jobs` command leaves no process and closes the
caller's pipe, a worker that crashes is named with the file it was working on."""

from __future__ import absolute_import, division, print_function

import os
import signal
import subprocess
import time

import pytest

from support.cluster import Cluster
from support.ends import PARTIAL_PREFIX, alive, children, cut_off_copies
from support.files import digest, folder_digests, write_images, write_text
from support.processes import COMMAND, communicate, run
from support.standins import boxfit_stand_in

join = os.path.join

NEEDS_DASK = pytest.mark.py3_only(reason="Dask")

# Stands in for OpenCV in every process of a run: the first write of the run (the first
# process to make the gate) writes its file, cuts it to half, says so in SWIVEL_TEST_CUT and
# waits there, a write in progress for as long as the test needs to kill the writer.
SLOW_WRITE = """
import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [path for path in sys.path if os.path.abspath(path or os.curdir) != here]
stand_in = sys.modules.pop("cv2")  # held: 2.7 empties a module that nothing holds
import cv2 as real
write = real.imwrite

def imwrite(path, image, *rest):
    done = write(path, image, *rest)
    try:
        os.mkdir(os.environ["SWIVEL_TEST_GATE"])
    except OSError:
        return done
    with open(path, "rb") as source:
        data = source.read()
    with open(path, "wb") as target:
        target.write(data[:len(data) // 2])
    with open(os.environ["SWIVEL_TEST_CUT"] + ".part", "w") as said:
        said.write(str(os.getpid()))
    os.rename(os.environ["SWIVEL_TEST_CUT"] + ".part", os.environ["SWIVEL_TEST_CUT"])
    time.sleep(120)
    with open(path, "wb") as target:
        target.write(data)
    return done

real.imwrite = imwrite
sys.modules["cv2"] = real
"""


@pytest.fixture
def slow_write(tmp_dir):
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "cv2.py"), SLOW_WRITE)
    return dict(os.environ, PYTHONPATH=shim, SWIVEL_TEST_GATE=join(tmp_dir, "gate"),
                SWIVEL_TEST_CUT=join(tmp_dir, "cut"))


def wait_for_file(path, seconds=60):
    deadline = time.time() + seconds
    while not os.path.exists(path):
        assert time.time() < deadline, "nothing came to %s" % path
        time.sleep(0.05)
    with open(path) as said:
        return int(said.read())


def started(arguments, env):
    """The command started with `arguments`, its outputs piped and unbuffered: from 3.14 a
    host buffers a pipe by 128 KiB, which would hold the first line to the run's end."""
    env = dict(os.environ if env is None else env, PYTHONUNBUFFERED="1")
    return subprocess.Popen([COMMAND] + [str(a) for a in arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, close_fds=True)


@pytest.mark.parametrize("mode, killed", [
    ("one process", "command"),
    ("jobs", "worker"),
    ("jobs", "command"),
    pytest.param("dask", "worker", marks=NEEDS_DASK),
])
def test_a_kill_in_the_middle_of_a_write_leaves_no_cut_off_copy(tmp_dir, slow_write, mode,
                                                                 killed):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(4)],
                          size=(120, 160))
    digests = folder_digests(images)
    out = join(tmp_dir, "out")
    cluster = None
    if mode == "dask":
        pytest.importorskip("distributed")
        cluster = Cluster(join(tmp_dir, "cluster"), 2, python_path=slow_write["PYTHONPATH"],
                          env=slow_write)
    try:
        options = {"one process": [], "jobs": ["--jobs", "2"]}.get(mode)
        if cluster is not None:
            options = ["--scheduler", cluster.address, "--storage", "shared"]
        process = started(options + [images, out, 30], slow_write)
        writer = wait_for_file(slow_write["SWIVEL_TEST_CUT"])
        os.kill(process.pid if killed == "command" else writer, signal.SIGKILL)
        communicate(process, 120)
    finally:
        if cluster is not None:
            cluster.close()
    # The cut-off file lies under the writer's partial name, and nowhere else.
    assert cut_off_copies(out) == []
    assert any(name.startswith(PARTIAL_PREFIX) for name in os.listdir(out))
    assert folder_digests(images) == digests
    if mode == "dask":  # the task went to the other worker, which made every copy
        assert process.returncode == 0
        assert len([n for n in os.listdir(out) if not n.startswith(".")]) == 4 * 12


@pytest.mark.parametrize("sent, status, in_place", [
    (signal.SIGTERM, 143, False),
    (signal.SIGHUP, 129, True),
    (signal.SIGKILL, -signal.SIGKILL, False),
    (signal.SIGKILL, -signal.SIGKILL, True),
], ids=["SIGTERM", "SIGHUP in place", "SIGKILL", "SIGKILL in place"])
def test_a_signal_to_a_jobs_command_leaves_no_process_and_closes_the_callers_pipe(
        tmp_dir, sent, status, in_place):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(8)],
                          size=(240, 320))
    digests = folder_digests(images)
    out = images if in_place else join(tmp_dir, "out")
    process = started(["--jobs", "3", images] + ([] if in_place else [out]) + [1], None)
    process.stdout.readline()
    workers = children(process.pid)
    assert len(workers) == 3
    process.send_signal(sent)
    # The caller's pipes end with the command: nothing else holds them.
    stdout, stderr = communicate(process, 30)
    assert process.returncode == status
    assert b"Traceback" not in stderr
    deadline = time.time() + 10
    while any(alive(pid) for pid in workers) and time.time() < deadline:
        time.sleep(0.05)
    assert not any(alive(pid) for pid in workers)
    hand_overs = [os.path.splitext(name)[0] + "_0.jpg" for name in digests] if in_place else []
    assert cut_off_copies(out, hand_overs) == []
    # A killed worker's partial names (a folder of them) are no outputs and no inputs.
    kept = dict((name, digest(join(images, name))) for name in os.listdir(images)
                if not name.startswith(PARTIAL_PREFIX))
    for name, value in digests.items():
        moved = os.path.splitext(name)[0] + "_0.jpg"
        assert kept.get(name, kept.get(moved)) == value, name


# Stands in for boxfit in the workers: the real one, but a process that is handed an image 37
# pixels wide dies of a segmentation fault, as a crash in a library would end it.
CRASHING_BOXFIT = boxfit_stand_in("os.kill(os.getpid(), signal.SIGSEGV)")


def test_a_worker_that_crashes_is_named_with_the_file_it_was_working_on(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(40)],
                          size=(30, 40))
    write_images(images, ["crash.png"], size=(30, 37))
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "boxfit.py"), CRASHING_BOXFIT)
    # Under the sanitizers' run, AddressSanitizer would catch the signal and end the worker
    # with its own report and status 1; the worker must die by the signal, as it does alone.
    sanitizer = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "handle_segv=0"]))
    done = run("--jobs", "2", images, join(tmp_dir, "out"), 90,
               env=dict(os.environ, PYTHONPATH=shim, ASAN_OPTIONS=sanitizer))
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("swivel: error: the worker process "), done.stderr
    assert " was killed by signal 11 (SIGSEGV) while it worked on %r;" % \
        join(images, "crash.png") in last


REFUSING_BOXFIT = boxfit_stand_in('raise ValueError("boxfit refuses a width of 37")')


@NEEDS_DASK
def test_a_failed_cluster_run_writes_nothing_after_its_exit(tmp_dir):
    pytest.importorskip("distributed")
    images = write_images(join(tmp_dir, "in"), ["p%02d.png" % k for k in range(48)],
                          size=(240, 320))
    # Several refused inputs among the others: the first in the listing is met early, while
    # tasks of later inputs are in flight.
    write_images(images, ["refused%d.png" % k for k in range(6)], size=(240, 37))
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "boxfit.py"), REFUSING_BOXFIT)
    out = join(tmp_dir, "out")
    cluster = Cluster(join(tmp_dir, "cluster"), 2, python_path=shim)
    try:
        done = run("--scheduler", cluster.address, "--storage", "shared", images, out, 10)
        at_exit = sorted(os.listdir(out))
        time.sleep(2)
        assert sorted(os.listdir(out)) == at_exit
    finally:
        cluster.close()
    assert done.returncode == 1
    assert done.stderr.strip().endswith("ValueError: boxfit refuses a width of 37")
