"""The command's options for other copies, as a user runs them: the angles (--angles,
--random), how each copy is turned (--fit, --border, --fill, --interpolation) and written
(--format, --quality); the same files and lines in every mode, and their usage errors."""

from __future__ import absolute_import, division, print_function

import os

import cv2
import numpy as np
import pytest

import swivel
from support.files import read_bytes, write_images
from support.processes import run

join = os.path.join


def outcome(arguments):
    done = run(*arguments)
    return done.returncode, done.stdout, done.stderr


def outputs(directory):
    return dict((name, read_bytes(join(directory, name))) for name in os.listdir(directory))


MODES = ["jobs", pytest.param("dask", marks=pytest.mark.py3_only(reason="Dask"))]


def mode_options(mode, request):
    if mode == "dask":
        return ["--scheduler", request.getfixturevalue("cluster").address]
    return ["--jobs", "2"]


# Each option with the keywords of swivel.rotate that it stands for.
OPTIONS = [
    (["--fit", "same"], {"fit": "same"}),
    (["--fit", "inside", "--interpolation", "nearest"], {"fit": "inside",
                                                         "interpolation": "nearest"}),
    (["--border", "reflect", "--interpolation", "cubic"], {"border": "reflect",
                                                            "interpolation": "cubic"}),
    (["--fill", "0,0,255"], {"fill": (0.0, 0.0, 255.0)}),
    (["--fit", "same", "--border", "replicate", "--fill=-3"], {"fit": "same",
                                                                "border": "replicate",
                                                                "fill": -3.0}),
]
OPTION_IDS = [" ".join(options) for options, _ in OPTIONS]


@pytest.mark.parametrize("options, keywords", OPTIONS, ids=OPTION_IDS)
def test_each_copy_is_the_one_swivel_rotate_makes(tmp_dir, options, keywords):
    images = write_images(join(tmp_dir, "in"), ["a.png", "b.png"], size=(30, 44))
    status, out, err = outcome(options + [images, join(tmp_dir, "out"), "100"])
    assert status == 0, err
    assert sorted(line.split(" ")[1] for line in out.splitlines()) == [
        "%s_%d.jpg" % (stem, angle) for stem in "ab" for angle in (0, 100, 200, 300)]
    for name in os.listdir(images):
        img = cv2.imread(join(images, name))
        for angle in (0, 100, 200, 300):
            copy = swivel.rotate(img, float(angle), **keywords)
            if copy.shape != img.shape:  # `expand`: letterboxed back, as without the options
                copy = swivel.resize(copy, img.shape[1], img.shape[0], 1)[0]
            written = join(tmp_dir, "out", "%s_%d.jpg" % (name[0], angle))
            assert read_bytes(written) == cv2.imencode(".jpg", copy)[1].tobytes()


# The options of the table above with STEP 120, and the angle lists, which take its place.
RUNS = [options + ["STEP"] for options, _ in OPTIONS] + [
    ["--angles", "-15,-7.5,0,7.5,15"],
    ["--angles=+5,10.25", "--fit", "inside", "--interpolation", "linear"],
    ["--random", "3", "--range", "-15:15", "--seed", "7"],
    ["--format", "png", "--fit", "same", "STEP"],
    ["--format", "webp", "--quality", "80", "--angles", "-5,5"],
    ["--quality", "40", "STEP"],
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("options", RUNS, ids=[" ".join(options) for options in RUNS])
@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_files_and_lines_equal_the_one_process_run(tmp_dir, request, mode, options, in_place):
    names = ["p%d.png" % k for k in range(4)]
    step = ["120"] if options[-1] == "STEP" else []
    options = [option for option in options if option != "STEP"]
    layouts = {}
    for run_name in ("one", "many"):
        images = write_images(join(tmp_dir, run_name + "-in"), names, size=(26, 38))
        layouts[run_name] = ([images] if in_place else
                             [images, join(tmp_dir, run_name + "-out")])
    expected = outcome(options + layouts["one"] + step)
    assert expected[0] == 0, expected[2]
    got = outcome(mode_options(mode, request) + options + layouts["many"] + step)
    assert got == expected
    assert outputs(layouts["many"][-1]) == outputs(layouts["one"][-1])


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
def test_listed_angles_name_their_copies_as_written(tmp_dir, in_place):
    images = write_images(join(tmp_dir, "in"), ["cat.png"], size=(30, 44))
    img = cv2.imread(join(images, "cat.png"))
    out = images if in_place else join(tmp_dir, "out")
    status, lines, err = outcome(["--angles", "-15,0,+7.50,90", images] +
                                 ([] if in_place else [out]))
    assert status == 0, err
    # In place the input is its own copy at 0, handed over first, as without --angles.
    written = (["cat_0.jpg", "cat_-15.jpg", "cat_+7.50.jpg", "cat_90.jpg"] if in_place else
               ["cat_-15.jpg", "cat_0.jpg", "cat_+7.50.jpg", "cat_90.jpg"])
    assert lines == "".join("1/1 %s\n" % name for name in written)
    assert sorted(os.listdir(out)) == sorted(written)
    # A copy option's copies are swivel.rotate's, whose quarter turn is np.rot90.
    for name, angle in (("cat_-15.jpg", -15.0), ("cat_+7.50.jpg", 7.5), ("cat_90.jpg", 90.0)):
        copy = swivel.resize(swivel.rotate(img, angle), 44, 30, 1)[0]
        assert read_bytes(join(out, name)) == cv2.imencode(".jpg", copy)[1].tobytes()


# Without copy options the copies are rotate_image's, whose canvas the run has always written;
# with any of them, even the defaults spelled out, swivel.rotate's exact one. (They were once
# the same: rotate's expand took rotate_image's canvas, half a pixel off the pixel grid's
# centre and a pixel too large at quarter turns.)
def test_without_the_options_the_copies_are_rotate_image_s(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["a.png"], size=(30, 44))
    img = cv2.imread(join(images, "a.png"))
    for options, out, turn in (([], "plain", swivel.rotate_image),
                               (["--fit", "expand", "--border", "constant", "--fill", "0",
                                 "--interpolation", "lanczos"], "spelled out", swivel.rotate)):
        status, _, err = outcome(options + [images, join(tmp_dir, out), "90"])
        assert status == 0, err
        for angle in (90, 180):
            copy = turn(img, float(angle))
            if copy.shape != img.shape:
                copy = swivel.resize(copy, 44, 30, 1)[0]
            written = read_bytes(join(tmp_dir, out, "a_%d.jpg" % angle))
            assert written == cv2.imencode(".jpg", copy)[1].tobytes(), (out, angle)


def test_a_fill_that_the_image_cannot_take_ends_the_run_at_the_rotation(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["a.png"])
    status, out, err = outcome(["--fill", "1,2,3,4", images, join(tmp_dir, "out"), "90"])
    assert (status, out) == (1, "")
    assert 'File "swivel", line 71, in init swivel' in err
    assert err.rstrip().endswith("ValueError: rotate() argument 'fill' must hold one value, "
                                 "or one per channel (3), not 4")


def write_deep_and_transparent(directory):
    """A 16-bit grayscale PNG and an 8-bit RGBA PNG, which a JPEG cannot hold."""
    rng = np.random.RandomState(5)
    os.makedirs(directory)
    deep = rng.randint(0, 65536, (18, 26)).astype(np.uint16)
    clear = rng.randint(0, 256, (18, 26, 4)).astype(np.uint8)
    assert cv2.imwrite(join(directory, "deep.png"), deep)
    assert cv2.imwrite(join(directory, "clear.png"), clear)
    return {"deep": deep, "clear": clear}


@pytest.mark.parametrize("mode", ["one process"] + MODES)
@pytest.mark.parametrize("form", ["png", "tiff", "same"])
def test_a_format_that_holds_them_keeps_16_bits_and_alpha(tmp_dir, request, mode, form):
    made = write_deep_and_transparent(join(tmp_dir, "in"))
    options = [] if mode == "one process" else mode_options(mode, request)
    status, _, err = outcome(options + ["--format", form, "--angles", "0,90", "--fill", "7",
                                        join(tmp_dir, "in"), join(tmp_dir, "out")])
    assert status == 0, err
    extension = ".png" if form == "same" else "." + form
    for stem, img in made.items():
        unturned = cv2.imread(join(tmp_dir, "out", stem + "_0" + extension), cv2.IMREAD_UNCHANGED)
        assert unturned.dtype == img.dtype and np.array_equal(unturned, img)
        turned = cv2.imread(join(tmp_dir, "out", stem + "_90" + extension), cv2.IMREAD_UNCHANGED)
        assert turned.dtype == img.dtype and turned.shape == img.shape
        # The border of the letterboxed quarter turn, on the left, is the fill's.
        assert (turned[:, 0] == 0).all() or (turned[:, 0] == 7).all()


def test_jpeg_takes_16_bits_scaled_to_8_and_drops_the_alpha(tmp_dir):
    write_deep_and_transparent(join(tmp_dir, "in"))
    status, _, err = outcome(["--format", "jpg", "--quality", "100", "--angles", "0",
                              join(tmp_dir, "in"), join(tmp_dir, "out")])
    assert status == 0, err
    deep = cv2.imread(join(tmp_dir, "out", "deep_0.jpg"), cv2.IMREAD_UNCHANGED)
    assert deep.dtype == np.uint8 and deep.ndim == 3
    # Read as colour, as without --format: the 16-bit gray is OpenCV's 8-bit reading of it.
    expected = cv2.imread(join(tmp_dir, "in", "deep.png"))
    assert np.abs(deep.astype(int) - expected.astype(int)).max() <= 3
    assert cv2.imread(join(tmp_dir, "out", "clear_0.jpg"), cv2.IMREAD_UNCHANGED).shape[2] == 3


def test_webp_takes_16_bits_scaled_to_8_not_clipped(tmp_dir):
    made = write_deep_and_transparent(join(tmp_dir, "in"))
    status, _, err = outcome(["--format", "webp", "--quality", "100", "--angles", "0",
                              join(tmp_dir, "in"), join(tmp_dir, "out")])
    assert status == 0, err
    deep = cv2.imread(join(tmp_dir, "out", "deep_0.webp"), cv2.IMREAD_UNCHANGED)
    assert deep.dtype == np.uint8
    scaled = ((made["deep"].astype(np.uint32) * 2 + 257) // 514).astype(np.uint8)
    assert np.abs(deep[:, :, 0].astype(int) - scaled.astype(int)).mean() < 8
    assert cv2.imread(join(tmp_dir, "out", "clear_0.webp"), cv2.IMREAD_UNCHANGED).shape[2] == 4


def test_in_place_with_a_format_the_input_keeps_its_bytes_and_its_extension(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["cat.png"], size=(20, 30))
    original = read_bytes(join(images, "cat.png"))
    status, out, err = outcome(["--format", "tiff", images, "180"])
    assert status == 0, err
    assert out == "1/1 cat_0.png\n1/1 cat_180.tiff\n"
    assert sorted(os.listdir(images)) == ["cat_0.png", "cat_180.tiff"]
    assert read_bytes(join(images, "cat_0.png")) == original


def test_random_angles_are_the_same_at_every_rerun_and_follow_the_seed(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["cat.png", "cat.jpg", "dog.png"], size=(20, 30))
    made = {}
    for run_name, seed in (("first", "7"), ("again", "7"), ("other", "-8")):
        status, _, err = outcome(["--random", "4", "--range", "-2.5:10", "--seed", seed, images,
                                  join(tmp_dir, run_name)])
        assert status == 0, err
        made[run_name] = outputs(join(tmp_dir, run_name))
    assert made["first"] == made["again"]
    assert set(made["first"]) != set(made["other"])
    # Keyed by the input's name: cat.png and cat.jpg get angles of their own.
    assert len(made["first"]) == 12
    for name in made["first"]:
        angle = name.rsplit("_", 1)[1][:-len(".jpg")]
        assert len(angle.split(".")[1]) == 2 and -2.5 <= float(angle) < 10


@pytest.mark.parametrize("arguments, message", [
    (["--fit", "crop"], "--fit needs expand, same or inside, not 'crop'"),
    (["--border", "wrap"], "--border needs constant, replicate or reflect, not 'wrap'"),
    (["--interpolation", "area"],
     "--interpolation needs lanczos, cubic, linear or nearest, not 'area'"),
    (["--fill", "red"],
     "--fill needs a number or numbers separated by commas, one per channel, not 'red'"),
    (["--fill", "1,2,3,4,5"], "--fill takes at most 4 numbers, one per channel, not 5"),
    (["--fit"], "--fit needs a value"),
    (["--angles", "5,x"], "--angles needs angles in degrees separated by commas, such as "
                          "-15,-7.5,7.5,15, not '5,x'"),
    (["--angles", "5,-5,5"], "--angles names 5 twice"),
    (["--angles", "5"], "with --angles or --random, the arguments are IN_DIR [OUT_DIR], "
                        "without STEP"),
    (["--random", "2"], "--random needs --range MIN:MAX"),
    (["--random", "0", "--range", "-1:1"], "--random needs a whole number above 0, not '0'"),
    (["--random", "3", "--range", "1:0"], "--range needs MIN below MAX, not '1:0'"),
    (["--random", "3", "--range", "0:0.02"],
     "--random 3 asks for more angles than the 2 hundredths of a degree of --range"),
    (["--random", "3", "--range", "-1.234:1"],
     "--range needs MIN:MAX in degrees with at most two decimals, such as -15:15, not "
     "'-1.234:1'"),
    (["--seed", "4"], "--range and --seed go with --random"),
    (["--format", "gif"], "--format needs jpg, png, webp, tiff or same, not 'gif'"),
    (["--quality", "101"], "--quality needs a whole number from 1 to 100, not '101'"),
    (["--format", "png", "--quality", "90"],
     "--quality goes with --format jpg, webp or same (png is lossless)"),
    (["--random", "1", "--range", "0:5", "--angles", "1"],
     "--angles and --random cannot be used together"),
])
def test_wrong_values_are_usage_errors_and_make_nothing(tmp_dir, arguments, message):
    status, out, err = outcome(arguments + [join(tmp_dir, "in"), join(tmp_dir, "out"), "90"]
                               if arguments != ["--fit"] else
                               [join(tmp_dir, "in"), join(tmp_dir, "out"), "90"] + arguments)
    assert (status, out) == (2, "")
    assert "swivel: error: " + message + "\n" in err
    assert os.listdir(tmp_dir) == []


# Options that name the copies otherwise than the sweep by STEP into JPEGs.
RENAMING = [["--angles", "-7.5,0,15"], ["--random", "2", "--range", "-10:10", "--seed", "7"],
            ["--format", "png"]]


def renaming_arguments(options, source, out, in_place):
    step = [] if options[0] in ("--angles", "--random") else ["90"]
    return options + [source] + ([] if in_place else [out]) + step


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
@pytest.mark.parametrize("options", RENAMING, ids=[" ".join(options) for options in RENAMING])
def test_a_dry_run_names_the_copies_that_the_run_writes(tmp_dir, options, in_place):
    images = write_images(join(tmp_dir, "in"), ["a.png", "b.png"], size=(6, 8))
    out = join(tmp_dir, "out")
    argv = renaming_arguments(options, images, out, in_place)
    plan = run(*(["--dry-run"] + argv))
    assert (plan.returncode, plan.stderr) == (0, "")
    planned = set(name for line in plan.stdout.splitlines()
                  for name in line.split(" -> ")[1].split())
    assert run(*argv).returncode == 0
    assert set(os.listdir(images if in_place else out)) == planned


@pytest.mark.parametrize("in_place", [False, True], ids=["two directories", "in place"])
@pytest.mark.parametrize("options", RENAMING, ids=[" ".join(options) for options in RENAMING])
def test_a_resume_makes_only_the_missing_copies_of_these_names(tmp_dir, options, in_place):
    names = ["a.png", "b.png", "c.png"]
    reference = write_images(join(tmp_dir, "reference"), names, size=(6, 8))
    images = write_images(join(tmp_dir, "in"), names, size=(6, 8))
    out = join(tmp_dir, "out")
    assert run(*renaming_arguments(options, reference, join(tmp_dir, "reference-out"),
                                   in_place)).returncode == 0
    wanted = outputs(reference if in_place else join(tmp_dir, "reference-out"))
    argv = renaming_arguments(options, images, out, in_place)
    assert run(*argv).returncode == 0
    folder = images if in_place else out
    # As a run killed in b's sweep leaves it: one of b's copies missing. One of a's copies is
    # marked, to tell a copy written again from one left as it was.
    b_copy = [name for name in sorted(os.listdir(folder))
              if name.startswith("b_") and not name.startswith("b_0.")][-1]
    os.remove(join(folder, b_copy))
    a_copy = sorted(name for name in os.listdir(folder) if name.startswith("a_"))[-1]
    with open(join(folder, a_copy), "wb") as marked:
        marked.write(b"left as it was")
    resumed = run(*(["--resume"] + argv))
    assert (resumed.returncode, resumed.stderr) == (0, "")
    got = outputs(folder)
    assert got.pop(a_copy) == b"left as it was"
    del wanted[a_copy]
    assert got == wanted


def test_help_describes_the_options():
    status, out, _ = outcome(["--help"])
    assert status == 0
    for described in ("--fit FIT", "--border BORDER", "--fill VALUE", "--interpolation METHOD",
                      "`inside`", "0,0,255"):
        assert described in out
