"""The `swivel` command as a user runs it: directories, angles, names, errors and refusals."""

from __future__ import absolute_import, division, print_function

import os
import signal
import subprocess
import sys
import time

import cv2
import pytest

from support.files import (digest, folder_digests, listing_order_environment, read_bytes,
                           read_text, write_images, write_text)
from support.hosts import HOST, refused_move
from support.processes import (COMMAND, communicate, failure, kill_quietly, run,
                               run_with_errors_on_a_terminal)

join = os.path.join


@pytest.fixture
def cat(tmp_dir):
    return write_images(join(tmp_dir, "imgs"), ["cat.png"])


def test_two_directories_write_every_angle_and_leave_the_input(cat, tmp_dir):
    before = read_bytes(join(cat, "cat.png"))
    out = join(tmp_dir, "out", "nested")
    process = run(cat, out, 90)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "1/1 cat_0.jpg\n1/1 cat_90.jpg\n1/1 cat_180.jpg\n1/1 cat_270.jpg\n"
    assert process.stderr == ""
    assert sorted(os.listdir(out)) == ["cat_0.jpg", "cat_180.jpg", "cat_270.jpg", "cat_90.jpg"]
    assert os.listdir(cat) == ["cat.png"] and read_bytes(join(cat, "cat.png")) == before
    for name in os.listdir(out):
        assert read_bytes(join(out, name))[:3] == b"\xff\xd8\xff"  # JPEG, whatever the input
        assert cv2.imread(join(out, name)).shape == (30, 40, 3)


@pytest.mark.parametrize("arguments", [("{d}", 90), ("{d}", "{d}", 90), ("{d}", 90, "x", "y")])
def test_in_place_moves_the_input_to_its_zero_degree_name(cat, arguments):
    before = read_bytes(join(cat, "cat.png"))
    process = run(*(str(a).format(d=cat) for a in arguments))
    assert process.returncode == 0, process.stderr
    assert process.stdout == "1/1 cat_0.jpg\n1/1 cat_90.jpg\n1/1 cat_180.jpg\n1/1 cat_270.jpg\n"
    assert sorted(os.listdir(cat)) == ["cat_0.jpg", "cat_180.jpg", "cat_270.jpg", "cat_90.jpg"]
    assert read_bytes(join(cat, "cat_0.jpg")) == before  # moved, not re-encoded


def test_the_same_directory_named_two_ways_counts_as_two_directories(cat):
    process = run(cat, cat + os.sep, 180)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "1/1 cat_0.jpg\n1/1 cat_180.jpg\n"
    assert sorted(os.listdir(cat)) == ["cat.png", "cat_0.jpg", "cat_180.jpg"]


def test_progress_counts_every_entry_of_the_listing(tmp_dir):
    images = write_images(join(tmp_dir, "imgs"), ["a.png", "b.png", "c.jpg"])
    process = run(images, join(tmp_dir, "out"), 180)
    assert process.returncode == 0, process.stderr
    order = os.listdir(images)
    expected = []
    for position, entry in enumerate(order, 1):
        stem = os.path.splitext(entry)[0]
        expected += ["{}/3 {}_0.jpg".format(position, stem),
                     "{}/3 {}_180.jpg".format(position, stem)]
    assert process.stdout.splitlines() == expected


@pytest.mark.parametrize(
    "step, angles",
    [(100, [0, 100, 200, 300]), (7, list(range(0, 360, 7))), (360, [0]), (1000, [0]),
     (90, [0, 90, 180, 270])],
)
@pytest.mark.parametrize("in_place", [False, True])
def test_angle_count_per_input(tmp_dir, step, angles, in_place):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png"], size=(12, 16))
    out = images if in_place else join(tmp_dir, "out")
    process = run(*((images, step) if in_place else (images, out, step)))
    assert process.returncode == 0, process.stderr
    written = [line.split(" ")[1] for line in process.stdout.splitlines()]
    assert written == ["cat_{}.jpg".format(angle) for angle in angles]
    assert sorted(os.listdir(out)) == sorted(written)


@pytest.mark.parametrize("entry, stem", [("README", "README"), ("a.b.png", "a.b"),
                                         (".hidden.png", ".hidden")])
def test_names_with_no_or_several_dots(tmp_dir, entry, stem):
    images = write_images(join(tmp_dir, "imgs"), ["x.png"])
    os.rename(join(images, "x.png"), join(images, entry))
    process = run(images, 360)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "1/1 {}_0.jpg\n".format(stem)
    assert os.listdir(images) == ["{}_0.jpg".format(stem)]


@pytest.mark.parametrize(
    "arguments, line, exception",
    [
        ((), 41, "IndexError: list index out of range"),
        (("imgs",), 48, "IndexError: list index out of range"),
        (("imgs", "22.5"), 48, "ValueError: invalid literal for int() with base 10: '22.5'"),
        (("imgs", "out", "22.5"), 46,
         "ValueError: invalid literal for int() with base 10: '22.5'"),
        (("imgs", "out", "45", "extra"), 48,
         "ValueError: invalid literal for int() with base 10: 'out'"),
        (("imgs", "out", "0"), 46,
         "ValueError: the angle step must be a whole number of degrees above 0, not 0"),
        (("imgs", "-90"), 48,
         "ValueError: the angle step must be a whole number of degrees above 0, not -90"),
    ],
)
def test_command_line_errors(tmp_dir, arguments, line, exception):
    process = run(*arguments, cwd=tmp_dir)
    assert process.returncode == 1
    assert process.stdout == ""
    assert failure(process.stderr) == (
        ['File "swivel", line {}, in init swivel'.format(line)], exception)
    assert os.listdir(tmp_dir) == []  # nothing made before the step was refused


@pytest.mark.parametrize("with_output_directory", [False, True],
                         ids=["named alone", "with an output directory"])
def test_a_missing_input_directory_ends_the_run_at_the_listing_and_makes_nothing(
        tmp_dir, with_output_directory):
    # Made as the output directory, a mistyped name would be an empty run that succeeds.
    missing = join(tmp_dir, "new", "imgs")
    out = join(tmp_dir, "out")
    process = run(*((missing, out, 90) if with_output_directory else (missing, 90)))
    assert (process.returncode, process.stdout) == (1, "")
    entries, last = failure(process.stderr)
    assert entries == ['File "swivel", line 53, in init swivel']
    assert last.startswith(HOST["listing a missing directory"] + ":")
    assert repr(missing) in last
    assert os.listdir(tmp_dir) == []


def test_a_failing_statement_is_shown_without_source_text(tmp_dir):
    # The module has no source file; the command's own script, whose directory the host puts
    # on sys.path, must not be shown in its place (a failure at line 3 is one its script has).
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "cv2.py"), "raise ImportError('this OpenCV cannot load')\n")
    process = run(join(tmp_dir, "imgs"), 90, env=dict(os.environ, PYTHONPATH=shim))
    lines = process.stderr.splitlines()
    assert lines[:2] == ["Traceback (most recent call last):", '  File "swivel", line 3, in init swivel']
    assert lines[2].startswith('  File "' + join(shim, "cv2.py"))
    assert lines[-1] == "ImportError: this OpenCV cannot load"


@pytest.mark.parametrize("in_place", [False, True])
def test_an_entry_that_is_no_image_ends_the_run_at_line_70(tmp_dir, in_place):
    images = join(tmp_dir, "imgs")
    os.mkdir(images)
    write_text(join(images, "notes.txt"), "not an image")
    process = run(*((images, 90) if in_place else (images, join(tmp_dir, "out"), 90)))
    assert process.returncode == 1
    assert failure(process.stderr) == (['File "swivel", line 70, in init swivel'],
                                "ValueError: need more than 0 values to unpack")
    if in_place:
        assert process.stdout == "1/1 notes_0.jpg\n"
        assert read_text(join(images, "notes_0.jpg")) == "not an image"


@pytest.mark.parametrize("options", [[], ["--jobs", "2"]], ids=["one process", "jobs"])
def test_an_entry_that_is_no_image_is_named_on_a_terminal_before_the_exception(tmp_dir,
                                                                                options):
    images = join(tmp_dir, "imgs")
    os.mkdir(images)
    write_text(join(images, "broken.jpg"), "not an image")
    status, _, shown = run_with_errors_on_a_terminal(
        options + [images, join(tmp_dir, "out"), "90"])
    assert status == 1
    lines = [line for line in shown.splitlines() if not line.startswith("[ WARN:")]
    assert lines[0] == ("swivel: no image could be read from %r; --skip-unreadable passes "
                        "over such files and goes on" % join(images, "broken.jpg"))
    assert lines[-1] == "ValueError: need more than 0 values to unpack"


def test_help_prints_usage_and_exits_zero():
    for option in ("-h", "--help"):
        process = run(option)
        assert process.returncode == 0
        assert process.stdout.startswith(
            "usage: swivel [--jobs N|auto] [--scheduler ADDRESS [--storage auto|shared|send]]\n"
            "              [-r] [--skip-unreadable] [--resume] [--progress bar|lines|none]\n"
            "              [--dry-run] [--format FORMAT] [--quality N] [--fit FIT]\n"
            "              [--border BORDER] [--fill VALUE] [--interpolation METHOD]\n"
            "              [--masks MASK_DIR [--masks-out DIR]]\n"
            "              [--labels LABELS [--labels-out PATH] [--labels-format F]]\n"
            "              [--shards tar|parquet [--shard-size N]] [--] IN_DIR [OUT_DIR] STEP\n"
            "       swivel [options] (--angles LIST | --random N --range MIN:MAX [--seed S])\n"
            "              [--] IN_DIR [OUT_DIR]\n\n")
        # One screen, naming the page that says every option at length.
        lines = process.stdout.splitlines()
        assert len(lines) <= 62 and max(len(line) for line in lines) <= 80
        assert "docs/command.md" in process.stdout


def test_hand_over_never_replaces_an_existing_file(tmp_dir):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat.jpg"])
    digests = folder_digests(images)
    first, second = os.listdir(images)
    process = run(images, 90)
    assert process.returncode == 1
    entries, last = failure(process.stderr)
    assert entries == ['File "swivel", line 63, in init swivel']
    assert last == refused_move(join(images, second), join(images, "cat_0.jpg"))
    assert digest(join(images, "cat_0.jpg")) == digests[first]
    assert digest(join(images, second)) == digests[second]


def test_sweep_never_writes_over_an_input_of_the_run(tmp_dir):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat_180.jpg"])
    before = read_bytes(join(images, "cat_180.jpg"))
    # cat_180.jpg is still unread when cat.png's sweep comes to its name.
    order = listing_order_environment(join(tmp_dir, "order"), ["cat.png", "cat_180.jpg"])
    process = run(images, 180, env=order)
    assert process.returncode == 1
    entries, last = failure(process.stderr)
    assert entries == ['File "swivel", line 80, in init swivel']
    assert last == ("{}: refusing to write '{}': it is an input of this run".format(
        HOST["existing file"], join(images, "cat_180.jpg")))
    assert read_bytes(join(images, "cat_180.jpg")) == before
    assert not [line for line in process.stdout.splitlines() if line.endswith(" cat_180.jpg")]


def test_a_failed_write_is_an_error_without_a_progress_line(cat, tmp_dir):
    blocker = join(tmp_dir, "blocker")
    write_text(blocker, "a file where the output directory should be")
    process = run(cat, blocker, 90)
    assert process.returncode == 1
    assert process.stdout == ""
    entries, last = failure(process.stderr)
    assert entries == ['File "swivel", line 80, in init swivel']
    assert last.startswith("OSError: could not write ") and "cat_0.jpg" in last


@pytest.mark.parametrize("options,said", [
    ([], "swivel: interrupted; the same command with --resume finishes the run\n"),
    (["--resume"], "swivel: interrupted; the same command again finishes the run\n"),
], ids=["a run", "a resume"])
def test_an_interrupt_ends_the_run_with_status_130_saying_how_to_finish_it(tmp_dir, options,
                                                                         said):
    images = write_images(join(tmp_dir, "imgs"), ["{}.png".format(k) for k in range(40)],
                          size=(240, 320))
    if options:
        # A run to resume: recorded, and stopped by its first input's failure.
        write_text(join(images, "0.png"), "no image")
        first = listing_order_environment(join(tmp_dir, "order"), ["0.png"])
        assert run(images, join(tmp_dir, "out"), "1", env=first).returncode == 1
        write_images(images, ["0.png"], size=(240, 320))
    process = subprocess.Popen([COMMAND] + options + [images, join(tmp_dir, "out"), "1"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, close_fds=True,
                               universal_newlines=True)
    try:
        process.stdout.readline()
        time.sleep(0.2)
        process.send_signal(signal.SIGINT)
        _, stderr = communicate(process, 60)
    finally:
        kill_quietly(process)
    assert process.returncode == 130
    assert stderr == said


def test_the_command_runs_in_the_interpreter_of_its_environment(tmp_dir):
    # The command is the environment's own interpreter running the module, found without PATH,
    # so it works as well on an interpreter that has no shared library to load.
    site = join(tmp_dir, "site")
    os.makedirs(site)
    reported = join(tmp_dir, "prefix")
    write_text(join(site, "sitecustomize.py"),
               "import sys\nopen(%r, 'w').write(sys.prefix)\n" % reported)
    process = run("--help", env=dict(os.environ, PYTHONPATH=site, PATH=os.devnull))
    assert process.returncode == 0, process.stderr
    assert read_text(reported) == sys.prefix


def test_inputs_sharing_a_stem_write_over_each_others_outputs(tmp_dir):
    images = write_images(join(tmp_dir, "imgs"), ["cat.png", "cat.jpg"])
    process = run(images, join(tmp_dir, "out"), 180)
    assert process.returncode == 0, process.stderr
    assert [line.split(" ")[1] for line in process.stdout.splitlines()] == [
        "cat_0.jpg", "cat_180.jpg"] * 2
    assert sorted(os.listdir(join(tmp_dir, "out"))) == ["cat_0.jpg", "cat_180.jpg"]
