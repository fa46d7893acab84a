# -*- coding: utf-8 -*-
"""Data sets as they are: class folders (-r) run in every mode as in one process, stray entries
skipped, the plan of a dry run, the progress bar, and an interrupted run finished by --resume
with the files of an uninterrupted one."""

from __future__ import absolute_import, division, print_function

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from support.files import (host_text, listing_order_environment, makedirs, tree, write_images,
                           write_text)
from support.hosts import PY2
from support.object_store import Store, store_env
from support.processes import (COMMAND, communicate, find_program, kill_quietly, run,
                               run_with_errors_on_a_terminal)

join = os.path.join


def walk_order(root):
    """The stems of the inputs in the documented order of -r: a folder's files in its
    listing order, then its subfolders, each in the same way; links to folders left out."""
    stems = []
    subfolders = []
    for name in os.listdir(root):
        path = join(root, name)
        if os.path.isdir(path):
            if not os.path.islink(path):
                subfolders.append(name)
        else:
            stems.append(os.path.splitext(name)[0])
    for name in subfolders:
        stems += [join(name, stem) for stem in walk_order(join(root, name))]
    return stems


# Each layout: what it holds, and the options its run needs.
def flat(root):
    write_images(root, [host_text(n) for n in ("a.png", "b.png", "c.jpg")], size=(6, 8))


def class_folders(root):
    write_images(root, [host_text("top.png")], size=(6, 8))
    write_images(join(root, "cats"), [host_text("tabby.png"), host_text("siamese.png")], size=(6, 8))
    write_images(join(root, "cats", "big"), [host_text("lion.png")], size=(6, 8))
    write_images(join(root, "dogs"), [host_text("rex.png")], size=(6, 8))


def stray_files(root):
    class_folders(root)
    write_text(join(root, ".DS_Store"), "\0\0\0\1Bud1")
    write_text(join(root, "labels.csv"), "file,label\n")
    write_text(join(root, "cats", "README"), "cats\n")


def empty_class_folder(root):
    write_images(join(root, "cats"), [host_text("tabby.png")], size=(6, 8))
    makedirs(join(root, "empty"))


def link_to_a_folder(root):
    write_images(join(root, "cats"), [host_text("tabby.png")], size=(6, 8))
    os.symlink("cats", join(root, "alias"))


def names_that_need_quoting(root):
    write_images(join(root, host_text("with space")), [host_text("100% done.png"), host_text("it's.png")],
                 size=(6, 8))
    write_images(join(root, host_text(u"grüße")), [host_text(u"café.png")], size=(6, 8))


LAYOUTS = {
    "flat": (flat, []),
    "class folders two deep": (class_folders, []),
    "stray files": (stray_files, ["--skip-unreadable"]),
    "an empty class folder": (empty_class_folder, []),
    "a link to a folder": (link_to_a_folder, []),
    "names that need quoting": (names_that_need_quoting, []),
}


def mode_options(mode, request):
    if mode == "one process":
        return []
    if mode == "jobs":
        return ["--jobs", "2"]
    address = request.getfixturevalue("cluster").address
    # `send`: the command sends each input's bytes and writes the copies sent back, as it does
    # for workers that cannot see the folders.
    return ["--scheduler", address] + (["--storage", "send"] if mode == "dask, inputs sent" else [])


MODES = ["one process", "jobs", "dask"]


def arguments(source, out, in_place, step=180):
    return [source, step] if in_place else [source, out, step]


@pytest.mark.parametrize("in_place", [False, True], ids=["to OUT_DIR", "in place"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_every_layout_runs_in_every_mode_as_in_one_process(tmp_dir, request, layout, mode,
                                                           in_place):
    make, options = LAYOUTS[layout]
    make(join(tmp_dir, "one"))
    make(join(tmp_dir, "got"))
    expected = run(*(["-r"] + options + arguments(join(tmp_dir, "one"), join(tmp_dir, "one-out"),
                                                  in_place)))
    assert expected.returncode == 0, expected.stderr
    got = run(*(mode_options(mode, request) + ["-r"] + options +
                arguments(join(tmp_dir, "got"), join(tmp_dir, "got-out"), in_place)))
    assert got.returncode == 0, got.stderr
    assert got.stdout == expected.stdout
    assert got.stderr == expected.stderr.replace(join(tmp_dir, "one"), join(tmp_dir, "got"))
    suffix = "" if in_place else "-out"
    assert tree(join(tmp_dir, "got" + suffix)) == tree(join(tmp_dir, "one" + suffix))


@pytest.mark.parametrize("in_place", [False, True], ids=["to OUT_DIR", "in place"])
def test_class_folders_run_on_workers_sent_the_inputs_as_in_one_process(tmp_dir, request,
                                                                         in_place):
    test_every_layout_runs_in_every_mode_as_in_one_process(
        tmp_dir, request, "stray files", "dask, inputs sent", in_place)


def test_a_resume_on_workers_sent_the_inputs_is_refused_before_anything_is_written(
        tmp_dir, request):
    images = write_images(join(tmp_dir, "in"), [host_text("a.png")], size=(6, 8))
    assert run(images, join(tmp_dir, "first"), 90).returncode == 0
    refused = run(*(mode_options("dask, inputs sent", request) +
                    ["--resume", images, join(tmp_dir, "first"), 90]))
    assert refused.returncode == 1
    assert "--resume needs cluster workers that see IN_DIR and OUT_DIR" in refused.stderr


def test_class_folders_are_mirrored_in_the_documented_order(tmp_dir):
    class_folders(join(tmp_dir, "train"))
    link_to_a_folder(join(tmp_dir, "train", "pets"))
    makedirs(join(tmp_dir, "train", "empty"))
    got = run("-r", join(tmp_dir, "train"), join(tmp_dir, "out"), 180)
    assert (got.returncode, got.stderr) == (0, "")
    stems = walk_order(join(tmp_dir, "train"))
    count = len(stems)
    assert got.stdout.splitlines() == [
        "%d/%d %s_%d.jpg" % (k + 1, count, stem, angle)
        for k, stem in enumerate(stems) for angle in (0, 180)]
    made = tree(join(tmp_dir, "out"))
    # Every folder is made, an empty one too; the link to a folder is neither entered nor made.
    folders = set(name for name, kind in made.items() if kind == ("folder",))
    assert folders == set(["cats", join("cats", "big"), "dogs", "empty", "pets", join("pets", "cats")])
    assert not any(name.startswith(join("pets", "alias")) for name in made)
    assert os.path.islink(join(tmp_dir, "train", "pets", "alias"))


@pytest.mark.parametrize("mode", ["jobs", "dask"])
def test_a_refusal_anywhere_in_the_tree_comes_before_anything_is_written(tmp_dir, request,
                                                                        mode):
    train = join(tmp_dir, "train")
    class_folders(train)
    # Both hand over to dogs/rex_0.jpg.
    write_images(join(train, "dogs"), [host_text("rex.jpg")], size=(6, 8))
    before = tree(train)
    got = run(*(mode_options(mode, request) + ["-r", train, 90]))
    assert got.returncode == 1
    assert "FileExistsError" in got.stderr or "[Errno 17] File exists" in got.stderr
    assert join("dogs", "rex_0.jpg") in got.stderr.strip().splitlines()[-1]
    assert tree(train) == before


@pytest.mark.py3_only("fsspec and s3fs")
def test_a_tree_in_a_store_is_mirrored_as_a_local_tree_is(tmp_dir, server):
    store = Store(server.endpoint)
    local = join(tmp_dir, "train")
    class_folders(local)
    for folder, _, files in os.walk(local):
        for name in files:
            path = join(folder, name)
            store.client.upload_file(path, store.bucket,
                                     "in/" + os.path.relpath(path, local).replace(os.sep, "/"))
    expected = run("-r", local, join(tmp_dir, "out"), 180)
    got = run("-r", store.url("in"), store.url("out"), 180, env=store_env(server.endpoint))
    assert (got.returncode, got.stderr) == (0, "")
    # The store lists in its keys' order, the local folder in its own.
    assert sorted(got.stdout.splitlines()) == sorted(expected.stdout.splitlines())
    written = store.objects("out")
    local_files = dict((name, kind[1]) for name, kind in tree(join(tmp_dir, "out")).items()
                       if kind[0] == "file")
    assert written == local_files


@pytest.mark.py3_only("fsspec and s3fs")
@pytest.mark.parametrize("folder", ["..", "."])
def test_a_store_folder_named_dot_or_dot_dot_is_refused_before_anything_is_written(
        tmp_dir, server, folder):
    store = Store(server.endpoint)
    store.client.put_object(Bucket=store.bucket, Key="in/a.png", Body=b"not read")
    store.client.put_object(Bucket=store.bucket, Key="in/%s/x.png" % folder, Body=b"x")
    got = run("-r", store.url("in"), store.url("out"), 180, env=store_env(server.endpoint))
    assert (got.returncode, got.stdout) == (1, "")
    last = got.stderr.strip().splitlines()[-1]
    assert last.startswith("ValueError: refusing the key %r" % folder)
    assert "outside the output directory" in last
    assert store.objects("out") == {}


@pytest.mark.py3_only("fsspec and s3fs")
@pytest.mark.parametrize("key,options,prefix", [
    ("in//y.png", [], "in//"),
    ("in//y.png", ["-r"], "in//"),
    ("in//cats/w.png", ["-r"], "in//"),
    ("in/cats//v.png", ["-r"], "in/cats//"),
])
def test_a_store_key_with_an_empty_segment_is_refused_by_its_key(tmp_dir, server, key, options,
                                                                  prefix):
    store = Store(server.endpoint)
    for name in ("in/a.png", "in/cats/u.png", key):
        store.client.put_object(Bucket=store.bucket, Key=name, Body=b"not read")
    got = run(*(options + [store.url("in"), store.url("out"), 180]),
              env=store_env(server.endpoint))
    assert (got.returncode, got.stdout) == (1, "")
    assert got.stderr.strip().splitlines()[-1] == (
        "ValueError: refusing the keys under %r: an empty segment ('//') names no file or "
        "folder; rename them" % store.url(prefix))
    assert store.objects("out") == {}


# --skip-unreadable

def make_fifo(path):
    os.mkfifo(path)


@pytest.mark.parametrize("in_place", [False, True], ids=["to OUT_DIR", "in place"])
@pytest.mark.parametrize("mode", ["one process", "jobs"])
def test_stray_entries_are_skipped_named_and_left_untouched(tmp_dir, request, mode, in_place):
    images = write_images(join(tmp_dir, "train"), [host_text("a.png"), host_text("b.png")], size=(6, 8))
    write_text(join(images, "labels.csv"), "file,label\n")
    make_fifo(join(images, "pipe"))
    reasons = {"labels.csv": "not an image",
               "pipe": "it is a FIFO, not a regular file or a directory"}
    if not PY2:  # on 2.7 names are bytes, and such a file is processed
        with open(os.path.join(os.fsencode(images), b"caf\xe9.png"), "wb") as stream:
            stream.write(b"unread")
        reasons[os.fsdecode(b"caf\xe9.png")] = \
            "its name is not valid in the file-system encoding (%s)" % sys.getfilesystemencoding()
    listing = os.listdir(images)
    before = tree(images)
    got = run(*(mode_options(mode, request) + ["--skip-unreadable"] +
                arguments(images, join(tmp_dir, "out"), in_place)))
    assert got.returncode == 0, got.stderr
    assert got.stderr.splitlines() == [
        "skipped %r: %s" % (join(images, name), reasons[name])
        for name in listing if name in reasons] + [
            "swivel: 2 inputs done, %d skipped" % len(reasons)]
    after = tree(images)
    for name in reasons:
        assert after[name] == before[name]
    assert len(got.stdout.splitlines()) == 4


def test_a_refusal_that_protects_data_still_ends_a_skipping_run(tmp_dir):
    images = write_images(join(tmp_dir, "train"), [host_text("cat.png"), host_text("cat.jpg")],
                          size=(6, 8))
    write_text(join(images, "labels.csv"), "file,label\n")
    got = run("--jobs", "2", "--skip-unreadable", images, 90)
    assert got.returncode == 1
    assert "File exists" in got.stderr.strip().splitlines()[-1]
    assert "inputs done" not in got.stderr


# --dry-run

@pytest.mark.parametrize("mode", MODES)
def test_a_dry_run_prints_the_plan_and_its_refusals_and_makes_nothing(tmp_dir, mode):
    train = join(tmp_dir, "train")
    class_folders(train)
    write_images(join(train, "dogs"), [host_text("rex.jpg")], size=(6, 8))
    before = tree(train)
    # The plan is the command's alone: no worker starts and no scheduler is reached.
    options = {"one process": [], "jobs": ["--jobs", "2"],
               "dask": ["--scheduler", "tcp://127.0.0.1:9"]}[mode]
    planned = run(*(options + ["--dry-run", "-r", train, 180]))
    assert planned.returncode == 1
    lines = planned.stdout.splitlines()
    assert "1/6 top.png -> top_0.jpg top_180.jpg" in lines
    refusals = [line for line in lines if line.startswith("would refuse: ")]
    assert len(refusals) == 1 and join("dogs", "rex_0.jpg") in refusals[0]
    assert tree(train) == before
    out = join(tmp_dir, "out")
    planned = run(*(options + ["--dry-run", "-r", train, out, 180]))
    assert planned.returncode == 0, planned.stderr
    assert any(line.endswith(" %s -> %s %s" % (join("cats", "tabby.png"), join("cats", "tabby_0.jpg"),
                                                 join("cats", "tabby_180.jpg")))
               for line in planned.stdout.splitlines())
    assert not os.path.exists(out)
    assert tree(train) == before


# Trees that overlap, each making a copy land on an input: (the folders made under the test's
# own, the arguments, the input landed on, the path its copy is refused at). x.png's copy at 0
# degrees is x_0.jpg.
def out_in_a_class_folder(root):
    write_images(join(root, "in"), [host_text("x.png")], size=(6, 8))
    write_images(join(root, "in", "cats"), [host_text("x_0.jpg")], size=(6, 8))
    return ["-r", join(root, "in"), join(root, "in", "cats")], \
        join(root, "in", "cats", "x_0.jpg"), join(root, "in", "cats", "x_0.jpg")


def in_in_a_class_folder(root):
    write_images(join(root, "io", "cats", "cats"), [host_text("x.png")], size=(6, 8))
    write_images(join(root, "io", "cats"), [host_text("x_0.jpg")], size=(6, 8))
    return ["-r", join(root, "io", "cats"), join(root, "io")], \
        join(root, "io", "cats", "x_0.jpg"), join(root, "io", "cats", "x_0.jpg")


def out_through_a_link(root):
    arguments, landed, _ = out_in_a_class_folder(root)
    os.symlink(join(root, "in", "cats"), join(root, "link"))
    return arguments[:2] + [join(root, "link")], landed, join(root, "link", "x_0.jpg")


OVERLAPS = {"OUT_DIR in a class folder": out_in_a_class_folder,
            "IN_DIR in a class folder of OUT_DIR": in_in_a_class_folder,
            "OUT_DIR through a link": out_through_a_link}


def overlap_refusal(copy, landed):
    return ("refusing to write %r: it is the input %r of this run (OUT_DIR and IN_DIR "
            "overlap), which no copy replaces" % (copy, landed))


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", sorted(OVERLAPS))
def test_a_copy_that_would_land_on_an_input_is_refused_before_anything_is_written(
        tmp_dir, request, case, mode):
    arguments, landed, copy = OVERLAPS[case](tmp_dir)
    before = tree(tmp_dir)
    done = run(*(mode_options(mode, request) + arguments + [180]))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.strip().splitlines()[-1].endswith(overlap_refusal(copy, landed))
    assert tree(tmp_dir) == before


@pytest.mark.py3_only("fsspec and s3fs")
def test_a_copy_that_would_land_on_an_input_of_a_store_is_refused(tmp_dir, server):
    store = Store(server.endpoint)
    for key in ("in/x.png", "in/cats/x_0.jpg"):
        store.client.put_object(Bucket=store.bucket, Key=key, Body=b"not read")
    done = run("-r", store.url("in"), store.url("in/cats"), 180, env=store_env(server.endpoint))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.strip().splitlines()[-1].endswith(overlap_refusal(
        store.url("in/cats/x_0.jpg"), store.url("in/cats/x_0.jpg")))
    assert sorted(store.objects("in")) == ["cats/x_0.jpg", "x.png"]


PARTIAL = host_text(".swivel-partial-4242-1f-1.jpg")


@pytest.mark.parametrize("in_place", [False, True], ids=["to OUT_DIR", "in place"])
@pytest.mark.parametrize("mode", MODES + ["dry run"])
def test_a_killed_runs_partial_file_in_a_class_folder_is_no_input(tmp_dir, request, mode,
                                                                   in_place):
    train = join(tmp_dir, "train")
    class_folders(train)
    for folder in ("cats", join("cats", "big")):
        write_text(join(train, folder, PARTIAL), "half a JPEG")
    options = ["--dry-run"] if mode == "dry run" else mode_options(mode, request)
    done = run(*(options + ["-r"] + arguments(train, join(tmp_dir, "out"), in_place)))
    assert (done.returncode, done.stderr) == (0, "")
    # Five inputs, none of them a partial file: neither planned nor copied.
    assert len(done.stdout.splitlines()) == (5 if mode == "dry run" else 10)
    assert all(line.startswith(tuple("%d/5 " % k for k in range(1, 6)))
               for line in done.stdout.splitlines())
    assert "partial" not in done.stdout
    # In place a real run removes them, as it does at the top; else they are let be.
    gone = in_place and mode != "dry run"
    for folder in ("cats", join("cats", "big")):
        assert os.path.exists(join(train, folder, PARTIAL)) == (not gone)


# --progress

def test_progress_none_and_bar_write_the_files_of_progress_lines(tmp_dir):
    images = write_images(join(tmp_dir, "in"), [host_text("a.png"), host_text("b.png")], size=(6, 8))
    lines = run(images, join(tmp_dir, "lines"), 90)
    quiet = run("--progress", "none", images, join(tmp_dir, "none"), 90)
    bar = run("--progress", "bar", images, join(tmp_dir, "bar"), 90)
    assert (lines.returncode, lines.stderr) == (0, "")
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")
    assert (bar.returncode, bar.stdout) == (0, "")
    # Where standard error is no terminal: plain status lines, the last one at the end.
    assert re.match(r"^2/2 inputs \| 8 copies \| [0-9.]+ inputs/s \| 0:00:00 left \| 0 skipped$",
                    bar.stderr.splitlines()[-1])
    assert tree(join(tmp_dir, "none")) == tree(join(tmp_dir, "bar")) == tree(join(tmp_dir, "lines"))


class Screen(object):
    """A terminal's standard error, as the bar sees it."""

    def __init__(self):
        self.written = []

    def write(self, text):
        self.written.append(text)

    def flush(self):
        pass

    def isatty(self):
        return True


def test_the_bar_shows_the_time_left_only_once_the_rate_has_settled():
    from _swivel_command.progress import Meter
    now = [0.0]
    meter = Meter(100, stream=Screen(), clock=lambda: now[0])
    shown = []
    # The first input costs the workers' start, 2 s; then 0.1 s each: 11.9 s in all.
    for done in range(1, 100):
        now[0] += 2.0 if done == 1 else 0.1
        meter.entry_done()
        shown.append((now[0], meter.status().split(" | ")[3]))
    assert all(left == "? left" for when, left in shown if when < 3.0)
    settled = [(when, left) for when, left in shown if left != "? left"]
    assert settled and settled[0][0] < 6.0
    for when, left in settled:
        minutes, seconds = left.split(" ")[0].split(":")[1:]
        assert abs(int(minutes) * 60 + int(seconds) - (11.9 - when)) <= 1, (when, left)


@pytest.mark.parametrize("mode", ["one process", "jobs"])
def test_what_others_write_on_the_bar_s_terminal_stands_on_a_line_of_its_own(tmp_dir, mode):
    images = write_images(join(tmp_dir, "in"), [host_text("a.png"), host_text("b.jpg")],
                          size=(60, 80))
    with open(join(images, "b.jpg"), "rb") as whole:
        data = whole.read()
    with open(join(images, "b.jpg"), "wb") as cut:  # OpenCV decodes it, and says so
        cut.write(data[:len(data) // 2])
    env = listing_order_environment(join(tmp_dir, "order"), ["a.png", "b.jpg"])
    options = ["--jobs", "2"] if mode == "jobs" else []
    status, out, shown = run_with_errors_on_a_terminal(
        options + ["--progress", "bar", images, join(tmp_dir, "out"), 90], env=env)
    assert (status, out) == (0, "")
    warned = shown.split("Premature end of JPEG file")
    assert len(warned) == 2, shown
    # Where the bar stood, it was cleared first; below, the bar again, and the last status.
    assert warned[0] == "" or warned[0].endswith(("\r\x1b[K", "\n")), repr(shown)
    assert warned[1].startswith("\n\r"), repr(shown)
    assert shown.endswith("0 skipped\x1b[K\n")


TMUX = find_program("tmux")


@pytest.mark.skipif(TMUX is None, reason="tmux is not installed")
def test_the_bar_is_one_line_redrawn_in_a_terminal(tmp_dir):
    images = write_images(join(tmp_dir, "in"), [host_text("p%02d.png" % k) for k in range(40)],
                          size=(6, 8))
    socket_name = "swivel-test-%d" % os.getpid()
    script = join(tmp_dir, "run.sh")
    write_text(script, "'%s' --progress bar --skip-unreadable '%s' '%s' 10; echo \"ended $?\"; sleep 60\n"
               % (COMMAND, images, join(tmp_dir, "out")))
    tmux = [TMUX, "-L", socket_name, "-f", os.devnull]
    subprocess.check_call(tmux + ["new-session", "-d", "-x", "120", "-y", "20", "sh " + script])
    try:
        deadline = time.time() + 60
        while True:
            screen = subprocess.check_output(tmux + ["capture-pane", "-p"]).decode("utf-8")
            if "ended" in screen or time.time() > deadline:
                break
            time.sleep(0.2)
    finally:
        subprocess.call(tmux + ["kill-server"])
    shown = [line for line in screen.splitlines() if line.strip()]
    assert shown[-1] == "ended 0"
    # One line, drawn over itself: no earlier state is left on the screen.
    bars = [line for line in shown if "inputs/s" in line]
    assert len(bars) == 1, screen
    assert re.match(r"^40/40 inputs \| 1440 copies \| [0-9.]+ inputs/s \| 0:00:00 left \| "
                    r"0 skipped *$", bars[0]), screen
    assert shown[-2].startswith("swivel: 40 inputs done, 0 skipped")


# --resume

SETSID = find_program("setsid")


def start_in_a_group(argv, env=None):
    """The command in a process group of its own (setsid), so that a kill reaches its workers
    too, as a terminal's kill of the job would."""
    return subprocess.Popen([SETSID, COMMAND] + [str(a) for a in argv],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            close_fds=True)


def kill_at_a_random_moment(argv, env, seed):
    """Runs the command and kills it, with its workers, at a random moment once it has begun
    writing."""
    process = start_in_a_group(argv, env)
    try:
        os.read(process.stdout.fileno(), 1)  # the first progress line has begun
        time.sleep(random.Random(seed).uniform(0.0, 0.4))
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        communicate(process, 60)
    finally:
        kill_quietly(process)


RESUMES = [("local", "one process", True), ("local", "one process", False),
           ("local", "jobs", True), ("local", "jobs", False),
           ("store", "one process", True), ("store", "one process", False)]


@pytest.mark.skipif(SETSID is None, reason="setsid is not installed")
@pytest.mark.parametrize("where,mode,in_place", RESUMES)
def test_a_killed_run_resumed_ends_with_the_files_of_an_uninterrupted_run(
        tmp_dir, request, where, mode, in_place):
    if where == "store" and PY2:
        pytest.skip("fsspec and s3fs do not run on 2.7")
    count, step = (60, 10) if where == "local" else (16, 60)
    names = [host_text("p%02d.png" % k) for k in range(count)]
    reference = write_images(join(tmp_dir, "reference"), names, size=(6, 8))
    images = write_images(join(tmp_dir, "images"), names, size=(6, 8))
    expected = run(*arguments(reference, join(tmp_dir, "reference-out"), in_place, step))
    assert expected.returncode == 0, expected.stderr
    env = None
    if where == "store":
        server = request.getfixturevalue("server")
        store = Store(server.endpoint)
        store.upload(images, "in")
        env = store_env(server.endpoint)
        source, out = store.url("in"), store.url("out")
    else:
        source, out = images, join(tmp_dir, "out")
    argv = mode_options(mode, request) + arguments(source, out, in_place, step)
    seed = random.randrange(1 << 30)
    kill_at_a_random_moment(argv, env, seed)
    resumed = run(*(["--resume"] + argv), env=env)
    assert (resumed.returncode, resumed.stderr) == (0, ""), seed
    if where == "store":
        got = store.objects("in" if in_place else "out")
    else:
        got = dict((name, kind[1]) for name, kind in tree(images if in_place else out).items())
    wanted = dict((name, kind[1]) for name, kind in
                  tree(reference if in_place else join(tmp_dir, "reference-out")).items())
    assert got == wanted, seed


def test_a_resume_of_a_finished_run_reads_no_input_and_writes_nothing(tmp_dir):
    images = write_images(join(tmp_dir, "in"), [host_text("a.png"), host_text("b.png")], size=(6, 8))
    out = join(tmp_dir, "out")
    assert run(images, out, 90).returncode == 0
    before = tree(out)
    # An input read again would now fail as no image.
    write_text(join(images, "a.png"), "no longer an image")
    resumed = run("--resume", images, out, 90)
    assert (resumed.returncode, resumed.stdout, resumed.stderr) == (0, "", "")
    assert tree(out) == before


@pytest.mark.parametrize("changed,difference", [
    (["--resume", "IN", "OUT", "45"], "STEP differs from the interrupted run's (45 now, 90 then)"),
    (["--resume", "-r", "IN", "OUT", "90"],
     "-r differs from the interrupted run's (given now, not given then)"),
])
def test_a_resume_with_other_arguments_is_refused_naming_the_difference(tmp_dir, changed,
                                                                       difference):
    images = write_images(join(tmp_dir, "in"), [host_text("a.png")], size=(6, 8))
    out = join(tmp_dir, "out")
    assert run(images, out, 90).returncode == 0
    shutil.rmtree(out)
    argv = [images if a == "IN" else out if a == "OUT" else a for a in changed]
    refused = run(*argv)
    assert (refused.returncode, refused.stdout) == (1, "")
    assert refused.stderr.strip().splitlines()[-1] == "ValueError: refusing to resume: " + \
        difference
    assert not os.path.exists(out)


def test_a_resume_of_a_run_never_recorded_is_refused(tmp_dir):
    images = write_images(join(tmp_dir, "in"), [host_text("a.png")], size=(6, 8))
    refused = run("--resume", images, 90)
    assert refused.returncode == 1
    assert "refusing to resume: no run from" in refused.stderr
    assert os.listdir(images) == [host_text("a.png")]


def test_a_resume_in_place_makes_only_the_missing_copies_from_the_handed_over_input(tmp_dir):
    names = [host_text("a.png"), host_text("b.png")]
    reference = write_images(join(tmp_dir, "reference"), names, size=(6, 8))
    images = write_images(join(tmp_dir, "images"), names, size=(6, 8))
    assert run(reference, 90).returncode == 0
    assert run(images, 90).returncode == 0
    # As a run killed in the middle of a's sweep leaves the folder, b's copies all made.
    os.remove(join(images, "a_180.jpg"))
    os.remove(join(images, "a_270.jpg"))
    # b's input, under its hand-over name, would fail as no image if it were read again.
    write_text(join(images, "b_0.jpg"), "no longer an image")
    resumed = run("--resume", images, 90)
    assert (resumed.returncode, resumed.stderr) == (0, "")
    # a's copies made again from a_0.jpg, the input it handed over; its line not printed again.
    assert [line.split(" ", 1)[1] for line in resumed.stdout.splitlines()] == [
        "a_90.jpg", "a_180.jpg", "a_270.jpg"]
    shutil.copy(join(reference, "b_0.jpg"), join(images, "b_0.jpg"))
    assert tree(images) == tree(reference)
