# -*- coding: utf-8 -*-
"""Masks turned with their images (--masks, --masks-out), as a user runs them: the copies hold
only their mask's values under their image's geometry, every mode writes the files of the
one-process run, and an input without its mask, or with one of another size, is refused
before anything of it is written."""

from __future__ import absolute_import, division, print_function

import math
import os

import cv2
import numpy as np
import pytest

import boxfit
import swivel
from support.cluster import Cluster, HIDING
from support.files import host_text, makedirs, random_image, read_bytes, tree, write_images
from support.hosts import PY2
from support.object_store import store_env
from support.processes import run, run_process

join = os.path.join

# Label values that no interpolation between them could give back as one another's.
LABELS = np.array([0, 3, 77, 200], np.uint8)


def labels(seed, shape, dtype=np.uint8, values=LABELS):
    """A label image: blocks of 3 x 3 pixels, each of one of `values`."""
    rng = np.random.RandomState(seed)
    blocks = rng.randint(0, len(values), ((shape[0] + 2) // 3, (shape[1] + 2) // 3) + shape[2:])
    grid = np.asarray(values, dtype)[blocks]
    return grid.repeat(3, axis=0).repeat(3, axis=1)[:shape[0], :shape[1]]


def write(path, image):
    makedirs(os.path.dirname(path))
    assert cv2.imwrite(path, image)


# Masks of each kind a data set holds, under extensions of their own: 8-bit gray, 16-bit gray,
# 8-bit colour and 8-bit with alpha.
MASKS = {
    "gray": ("gray.png", lambda: labels(1, (24, 36))),
    "deep": ("deep.png", lambda: labels(2, (24, 36), np.uint16, [0, 1000, 40000, 65535])),
    "colour": ("colour.bmp", lambda: labels(3, (24, 36, 3))),
    "alpha": ("alpha.png", lambda: labels(4, (24, 36, 4))),
}


def data_set(root):
    """IN_DIR with one image per kind of mask and MASK_DIR with the masks; returns both and the
    masks by stem."""
    images = write_images(join(root, "in"), [stem + ".jpg" for stem in MASKS], size=(24, 36))
    made = {}
    for stem, (name, make) in MASKS.items():
        made[stem] = make()
        write(join(root, "masks", name), made[stem])
    return images, join(root, "masks"), made


def values(image):
    """The set of pixel values (tuples for several channels)."""
    pixels = image.reshape(image.shape[0] * image.shape[1], -1)
    return set(map(tuple, pixels))


@pytest.mark.parametrize("fit", ["expand", "same", "inside"])
def test_the_masks_copies_take_only_values_of_their_mask(tmp_dir, fit):
    images, masks, made = data_set(tmp_dir)
    out = join(tmp_dir, "out")
    done = run("--fit", fit, "--angles", "-20,45,90", "--masks", masks, images, out)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    for stem, mask in made.items():
        for angle in ("-20", "45", "90"):
            copy = cv2.imread(join(out, "%s_%s.png" % (stem, angle)), cv2.IMREAD_UNCHANGED)
            assert copy.dtype == mask.dtype and copy.shape == mask.shape
            # Besides the mask's own values, only the border's 0.
            border = (0,) * (1 if copy.ndim == 2 else copy.shape[2])
            assert values(copy) <= values(mask) | set([border])
            assert len(values(copy)) > 1


# A gray label image that is its own mask: where the copy keeps the input's size (`same`,
# `inside`), its image's copy made with nearest neighbours and written as PNG and its mask's
# copy are the same pixels. (Under `expand` the image's copy is letterboxed back by area or
# Lanczos interpolation, the mask's by nearest neighbours: the next test checks where.)
GEOMETRIES = [["--fit", "same", "--angles", "-30,45,90"], ["--fit", "inside", "--angles", "-30,45"]]


@pytest.mark.parametrize("options", GEOMETRIES, ids=[" ".join(o) for o in GEOMETRIES])
def test_a_label_image_that_is_its_own_mask_comes_out_as_its_image_s_copy(tmp_dir, options):
    images = join(tmp_dir, "in")
    write(join(images, "scene.png"), labels(5, (24, 36)))
    out, masks_out = join(tmp_dir, "out"), join(tmp_dir, "masks-out")
    done = run(*(["--format", "png", "--interpolation", "nearest", "--masks", images,
                  "--masks-out", masks_out] + options + [images, out]))
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    copies = sorted(os.listdir(out))
    assert sorted(os.listdir(masks_out)) == copies and len(copies) >= 2
    for name in copies:
        image = cv2.imread(join(out, name), cv2.IMREAD_UNCHANGED)
        mask = cv2.imread(join(masks_out, name), cv2.IMREAD_UNCHANGED)
        assert np.array_equal(image, mask), name


# Without copy options, with the step's angles: each mask's copy is its mask turned by
# nearest neighbours on rotate_image's canvas (its matrix, with OpenCV's nearest warp),
# resized by nearest neighbours into the very rectangle where boxfit's letterbox put the
# image's copy.
@pytest.mark.parametrize("step", ["30", "90"])
def test_a_letterboxed_copy_s_mask_lies_where_boxfit_places_its_image(tmp_dir, step):
    images, masks, made = data_set(tmp_dir)
    out = join(tmp_dir, "out")
    done = run("--masks", masks, images, out, step)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    mask = made["gray"]
    img = cv2.imread(join(images, "gray.jpg"))
    for angle in range(0, 360, int(step)):
        turned = swivel.rotate_image(img, float(angle))
        _, _, (left, top) = boxfit.resize(turned, 36, 24, 1)
        width, height, place_left, place_top = boxfit.placement(turned.shape[1], turned.shape[0],
                                                                36, 24)
        assert (place_left, place_top) == (left, top)
        labels_turned = rotate_image_nearest(mask, float(angle))
        assert labels_turned.shape == turned.shape[:2]
        expected = np.zeros_like(mask)
        expected[top:top + height, left:left + width] = cv2.resize(
            labels_turned, (width, height), interpolation=cv2.INTER_NEAREST)
        copy = cv2.imread(join(out, "gray_%d.png" % angle), cv2.IMREAD_UNCHANGED)
        assert np.array_equal(copy, expected), angle


def rotate_image_nearest(mask, angle):
    """rotate_image's own steps, with nearest neighbours and a border of 0."""
    h, w = mask.shape[:2]
    rangle = np.deg2rad(angle)
    nw = abs(np.sin(rangle) * h) + abs(np.cos(rangle) * w)
    nh = abs(np.cos(rangle) * h) + abs(np.sin(rangle) * w)
    matrix = cv2.getRotationMatrix2D((nw * 0.5, nh * 0.5), angle, 1.0)
    move = np.dot(matrix, np.array([(nw - w) * 0.5, (nh - h) * 0.5, 0]))
    matrix[0, 2] += move[0]
    matrix[1, 2] += move[1]
    return cv2.warpAffine(mask, matrix, (int(math.ceil(nw)), int(math.ceil(nh))),
                          flags=cv2.INTER_NEAREST)


@pytest.mark.parametrize("size", [(24, 36), (37, 20), (1, 5), (64, 64), (3, 200)])
@pytest.mark.parametrize("angle", [0.0, 30.0, 45.0, 90.0, 100.0, 179.5, -15.0, 270.0, 333.3])
def test_the_plain_copies_geometry_is_rotate_image_s(size, angle):
    from _swivel_command.geometry import plain_turn
    img = random_image(11, size + (3,))
    matrix, (height, width) = plain_turn(size[1], size[0], angle)
    assert np.array_equal(cv2.warpAffine(img, matrix, (width, height), flags=cv2.INTER_LANCZOS4),
                          swivel.rotate_image(img, angle))


# Every mode on three layouts: two directories, in place (the masks' copies in --masks-out),
# and class folders (-r).
def class_folders(root):
    """train/{cats,dogs}/*.jpg, and their masks under masks/ in the same folders."""
    for folder, stems in (("cats", ["tabby", "tom"]), ("dogs", ["rex"])):
        write_images(join(root, "train", folder), [host_text(s + ".jpg") for s in stems], size=(18, 24))
        for k, stem in enumerate(stems):
            write(join(root, "masks", folder, stem + ".png"), labels(k, (18, 24)))
    return join(root, "train"), join(root, "masks")


def flat(root):
    images, masks, _ = data_set(root)
    return images, masks


LAYOUTS = {
    "two directories": (flat, []),
    "in place": (flat, []),
    "class folders": (class_folders, ["-r"]),
}


def layout_arguments(layout, root):
    make, options = LAYOUTS[layout]
    images, masks = make(root)
    masks_out = join(root, "masks-out")
    if layout == "in place":
        return options + ["--masks", masks, "--masks-out", masks_out, images, "180"], \
            [images, masks_out]
    out = join(root, "out")
    return options + ["--masks", masks, images, out, "180"], [out]


def mode_options(mode, request):
    if mode == "jobs":
        return ["--jobs", "2"]
    return ["--scheduler", request.getfixturevalue("cluster").address]


@pytest.mark.parametrize("mode", ["jobs", pytest.param("dask", marks=pytest.mark.py3_only("Dask"))])
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_every_mode_writes_the_files_and_lines_of_the_one_process_run(tmp_dir, request, mode,
                                                                      layout):
    arguments, made = layout_arguments(layout, join(tmp_dir, "one"))
    expected = run(*arguments)
    assert (expected.returncode, expected.stderr) == (0, "")
    arguments, got_made = layout_arguments(layout, join(tmp_dir, "got"))
    got = run(*(mode_options(mode, request) + arguments))
    assert (got.returncode, got.stdout, got.stderr) == (0, expected.stdout, "")
    for one, other in zip(made, got_made):
        assert tree(other) == tree(one)
    written = tree(made[-1])
    if layout == "class folders":
        assert written[join("cats", "tabby_180.png")][0] == "file"
        assert len([name for name in written if name.endswith(".png")]) == 6
    if layout == "in place":
        # The input handed over; its mask left in MASK_DIR, copied as read to its 0-degree name.
        assert sorted(os.listdir(made[0])) == sorted(
            "%s_%d.jpg" % (stem, angle) for stem in MASKS for angle in (0, 180))
        for stem, (name, _) in MASKS.items():
            assert os.path.exists(join(tmp_dir, "got", "masks", name))
            assert np.array_equal(
                cv2.imread(join(made[1], stem + "_0.png"), cv2.IMREAD_UNCHANGED),
                cv2.imread(join(tmp_dir, "got", "masks", name), cv2.IMREAD_UNCHANGED))


@pytest.mark.py3_only("Dask")
def test_workers_that_do_not_see_the_folders_are_refused_before_anything_is_written(
        tmpdir_factory):
    pytest.importorskip("distributed")
    unseen = str(tmpdir_factory.mktemp("unseen"))
    if run_process(HIDING + [unseen, "true"]).returncode != 0:
        pytest.skip("no mount namespaces here (unshare needs root)")
    blind = Cluster(join(str(tmpdir_factory.mktemp("masks-blind-dask")), "cluster"), 1,
                    hidden=unseen)
    try:
        images, masks, _ = data_set(unseen)
        out = join(unseen, "out")
        # `auto` finds that the workers would be sent the inputs' bytes.
        done = run("--scheduler", blind.address, "--masks", masks, images, out, "180")
    finally:
        blind.close()
    assert (done.returncode, done.stdout) == (1, "")
    assert "--masks needs cluster workers that see IN_DIR, OUT_DIR and the masks' folders" in \
        done.stderr
    assert os.listdir(out) == []


@pytest.mark.py3_only("fsspec and s3fs")
def test_every_folder_may_be_a_store_s_url(tmp_dir, server, store):
    images, masks, _ = data_set(tmp_dir)
    expected = run("--masks", masks, "--masks-out", join(tmp_dir, "masks-out"), images,
                   join(tmp_dir, "out"), "180")
    assert (expected.returncode, expected.stderr) == (0, "")
    store.upload(images, "in")
    store.upload(masks, "masks")
    got = run("--masks", store.url("masks"), "--masks-out", store.url("masks-out"),
              store.url("in"), store.url("out"), "180", env=store_env(server.endpoint))
    assert (got.returncode, got.stderr) == (0, "")
    # The store lists in its keys' order, the local folder in its own.
    assert sorted(line.split(" ")[1] for line in got.stdout.splitlines()) == sorted(
        line.split(" ")[1] for line in expected.stdout.splitlines())
    for prefix in ("out", "masks-out"):
        assert store.objects(prefix) == dict(
            (name, read_bytes(join(tmp_dir, prefix, name)))
            for name in os.listdir(join(tmp_dir, prefix)))


# The refusals, each before anything is written: (how the data set is spoiled, the options,
# the status and the end of the message). "IN", "OUT", "MASKS" stand for the folders.
def no_mask(images, masks):
    os.remove(join(masks, "deep.png"))


def two_masks(images, masks):
    write(join(masks, "deep.tiff"), labels(0, (24, 36)))


def smaller_mask(images, masks):
    write(join(masks, "deep.png"), labels(0, (23, 36)))


def float_mask(images, masks):
    os.remove(join(masks, "deep.png"))
    write(join(masks, "deep.tiff"), labels(0, (24, 36)).astype(np.float32))


def as_made(images, masks):
    pass


REFUSALS = [
    (no_mask, [], 1, "[Errno 2] no mask for 'IN/deep.jpg': nothing in MASK_DIR matches "
                     "'MASKS/deep.*'"),
    (two_masks, [], 1, "ValueError: refusing 'IN/deep.jpg': more than one mask matches "
                       "'MASKS/deep.*' ("),
    (smaller_mask, [], 1, "ValueError: the mask 'MASKS/deep.png' is 36 x 23 pixels and its "
                          "image 'IN/deep.jpg' 36 x 24 (width x height): a mask has its "
                          "image's size"),
    (float_mask, [], 1, "ValueError: the mask 'MASKS/deep.tiff' holds float32 values; a mask "
                        "holds 8- or 16-bit values (uint8 or uint16)"),
    (as_made, ["--masks-out", "IN"], 1, "ValueError: refusing to write the masks' copies into "
                                        "'IN' (--masks-out): it is IN_DIR, where they would be "
                                        "taken for inputs"),
    (as_made, ["--masks-out", "MASKS/"], 1, "ValueError: refusing to write the masks' copies "
                                            "into 'MASKS/' (--masks-out): it is MASK_DIR, "
                                            "where they would replace masks"),
    (as_made, ["OUT=MASKS"], 1, "ValueError: refusing to write the masks' copies into 'MASKS' "
                                "(OUT_DIR, as no --masks-out is given): it is MASK_DIR, where "
                                "they would replace masks"),
    (as_made, ["OUT=MASKS", "--masks-out", "MASKS_OUT"], 1,
     "ValueError: refusing to write the copies into 'MASKS' (OUT_DIR): it is MASK_DIR, where "
     "they would replace masks"),
    (as_made, ["IN_PLACE"], 2, "swivel: error: in place (no OUT_DIR), --masks needs "
                               "--masks-out: the masks' copies do not go beside the inputs"),
    (as_made, ["--format", "png"], 2, "swivel: error: --masks with --format png needs "
                                      "--masks-out: in OUT_DIR the masks' PNG copies could "
                                      "take the names of the image copies"),
    (as_made, ["--scheduler", "tcp://127.0.0.1:9", "--storage", "send"], 2,
     "swivel: error: --masks cannot be used with --storage send: the cluster's workers read "
     "the masks and write their copies themselves"),
]


# The refusals of the run in one process and with workers; a usage error is the parser's alone.
REFUSAL_RUNS = [(mode,) + refusal for refusal in REFUSALS
                for mode in (("one process", "jobs") if refusal[2] == 1 else ("one process",))]


@pytest.mark.parametrize("mode, spoil, options, status, message", REFUSAL_RUNS,
                         ids=["%s, %s %s" % (mode, spoil.__name__, " ".join(o))
                              for mode, spoil, o, _, _ in REFUSAL_RUNS])
def test_a_refusal_comes_before_anything_of_its_input_is_written(tmp_dir, mode, spoil, options,
                                                                 status, message):
    images, masks, _ = data_set(tmp_dir)
    spoil(images, masks)
    out = masks if "OUT=MASKS" in options else join(tmp_dir, "out")
    folders = {"IN": images, "MASKS": masks, "OUT": out,
               "MASKS_OUT": join(tmp_dir, "masks-out")}
    argv = (["--jobs", "2"] if mode == "jobs" else []) + ["--masks", masks] + [
        "/".join(folders.get(part, part) for part in option.split("/"))
        for option in options if option not in ("OUT=MASKS", "IN_PLACE")]
    argv += [images, "180"] if "IN_PLACE" in options else [images, out, "180"]
    before = tree(tmp_dir)
    done = run(*argv)
    for name, folder in folders.items():
        message = message.replace("'%s" % name, "'%s" % folder)
    assert done.returncode == status
    assert message in (done.stderr if status == 2 else done.stderr.strip().splitlines()[-1])
    # The size and the element type are checked at the input's read, which other inputs may
    # pass before it; nothing is ever written for the refused input.
    made = dict((name, kind) for name, kind in tree(tmp_dir).items() if name not in before)
    assert not any("deep" in name for name in made)
    if spoil not in (smaller_mask, float_mask):
        assert [name for name, kind in made.items() if kind[0] == "file"] == []


@pytest.mark.parametrize("mode", ["one process", "jobs"])
def test_an_input_without_a_mask_is_skipped_with_skip_unreadable(tmp_dir, mode):
    images, masks, _ = data_set(tmp_dir)
    no_mask(images, masks)
    out = join(tmp_dir, "out")
    done = run(*((["--jobs", "2"] if mode == "jobs" else []) +
                 ["--skip-unreadable", "--masks", masks, images, out, "180"]))
    assert done.returncode == 0
    assert done.stderr.splitlines() == [
        "skipped %r: no mask in MASK_DIR" % join(images, "deep.jpg"),
        "swivel: 3 inputs done, 1 skipped"]
    assert sorted(os.listdir(out)) == sorted(
        "%s_%d.%s" % (stem, angle, kind) for stem in MASKS if stem != "deep"
        for angle in (0, 180) for kind in ("jpg", "png"))


def test_without_masks_the_options_make_no_difference(tmp_dir):
    images, masks, _ = data_set(tmp_dir)
    plain = run(images, join(tmp_dir, "plain"), "90")
    masked = run("--masks", masks, "--masks-out", join(tmp_dir, "masks-out"), images,
                 join(tmp_dir, "masked"), "90")
    assert (plain.returncode, masked.returncode) == (0, 0)
    assert masked.stdout == plain.stdout
    assert tree(join(tmp_dir, "masked")) == tree(join(tmp_dir, "plain"))


@pytest.mark.parametrize("arguments, message", [
    (["--masks-out", "x"], "--masks-out goes with --masks"),
    (["--masks"], "--masks needs a value"),
    (["--masks", "m", "--masks-out", ""], "--masks-out needs a folder"),
])
def test_wrong_mask_options_are_usage_errors(tmp_dir, arguments, message):
    done = run(*([join(tmp_dir, "in"), join(tmp_dir, "out"), "90"] + arguments))
    assert (done.returncode, done.stdout) == (2, "")
    assert "swivel: error: " + message + "\n" in done.stderr
    assert os.listdir(tmp_dir) == []


# --dry-run and --resume

def test_a_dry_run_names_each_input_s_mask_and_copies_and_refuses_a_missing_one(tmp_dir):
    images, masks, _ = data_set(tmp_dir)
    no_mask(images, masks)
    masks_out = join(tmp_dir, "masks-out")
    done = run("--dry-run", "--masks", masks, "--masks-out", masks_out, images, "180")
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    # FileNotFoundError on 3.x, OSError on 2.7.
    refusal = "Error: [Errno 2] no mask for %r: nothing in MASK_DIR matches %r" % (
        join(images, "deep.jpg"), join(masks, "deep.*"))
    assert [line for line in lines if line.startswith("would refuse: ")] == [
        "would refuse: %s%s" % ("OS" if PY2 else "FileNotFound", refusal)]
    for stem, (name, _) in MASKS.items():
        if stem != "deep":
            assert any(line.endswith(" %s.jpg -> %s_0.jpg %s_180.jpg, mask %s -> %s %s" % (
                stem, stem, stem, join(masks, name), join(masks_out, stem + "_0.png"),
                join(masks_out, stem + "_180.png"))) for line in lines), stem
    assert done.stderr.strip().splitlines()[-1].endswith(refusal)
    assert sorted(os.listdir(tmp_dir)) == ["in", "masks"]


def interrupted(layout, root):
    """The run of `layout` made whole, then left as a run stopped in the middle leaves it:
    one input with its image copy gone, another with only its mask copy gone."""
    arguments, made = layout_arguments(layout, root)
    assert run(*arguments).returncode == 0
    out, masks_out = made[0], made[-1]
    os.remove(join(out, "gray_180.jpg"))
    os.remove(join(masks_out, "deep_180.png"))
    return arguments, made


@pytest.mark.parametrize("mode", ["one process", "jobs"])
@pytest.mark.parametrize("layout", ["two directories", "in place"])
def test_a_resume_makes_again_the_inputs_with_an_image_or_mask_copy_missing(tmp_dir, mode,
                                                                            layout):
    arguments, expected = layout_arguments(layout, join(tmp_dir, "whole"))
    assert run(*arguments).returncode == 0
    arguments, made = interrupted(layout, join(tmp_dir, "resumed"))
    resumed = run(*((["--jobs", "2"] if mode == "jobs" else []) + ["--resume"] + arguments))
    assert (resumed.returncode, resumed.stderr) == (0, "")
    # Only the two inputs with a copy missing are made again.
    assert sorted(set(line.split(" ")[1].split("_")[0] for line in resumed.stdout.splitlines())) \
        == ["deep", "gray"]
    for one, other in zip(expected, made):
        assert tree(other) == tree(one)


def test_a_resume_with_other_masks_is_refused_naming_the_difference(tmp_dir):
    arguments, made = interrupted("two directories", tmp_dir)
    masks = arguments[arguments.index("--masks") + 1]
    refused = run(*(["--resume", "--masks-out", join(tmp_dir, "elsewhere")] + arguments))
    assert (refused.returncode, refused.stdout) == (1, "")
    assert refused.stderr.strip().splitlines()[-1] == (
        "ValueError: refusing to resume: --masks or --masks-out differs from the interrupted "
        "run's (%r to %r now, %r to %r then)" % (os.path.realpath(masks),
                                                 os.path.realpath(join(tmp_dir, "elsewhere")),
                                                 os.path.realpath(masks),
                                                 os.path.realpath(made[0])))
    assert not os.path.exists(join(tmp_dir, "elsewhere"))


def test_help_describes_the_mask_options():
    done = run("--help")
    assert done.returncode == 0
    for described in ("--masks MASK_DIR", "--masks-out DIR", "NAME_90.png"):
        assert described in done.stdout
