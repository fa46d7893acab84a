"""`swivel --labels`, as a user runs it: each copy's labels hold its pixels, in each format,
under each fit, for the plain STEP copies and for --random; the label files the same in every
mode; malformed labels named by file and line. Each object is drawn as a filled rectangle of
its own colour (a keypoint as a white dot), and every copy's labels, read back by the library
users load them with, must find that colour's pixels within a pixel or two."""

from __future__ import absolute_import, division, print_function

import json
import os

import cv2
import numpy as np
import pytest

from support.files import makedirs, read_text, tree, write_text
from support.hosts import PY2, json_line
from support.processes import run

join = os.path.join

# name -> (width, height, [(colour BGR, continuous box x0, y0, x1, y1, polygon?)], keypoint)
COLOURS = {"red": (0, 0, 255), "green": (0, 255, 0), "blue": (255, 0, 0)}
CLASSES = ["red", "green", "blue"]
IMAGES = {
    "cat": (40, 30, [("red", (6, 4, 18, 14), False), ("green", (24, 16, 36, 26), True)],
            (30, 6)),
    "dog": (32, 44, [("blue", (4, 20, 20, 40), False)], None),
}


def draw(root):
    images = join(root, "images")
    makedirs(images)
    for stem, (width, height, objects, keypoint) in IMAGES.items():
        img = np.zeros((height, width, 3), np.uint8)
        for colour, (x0, y0, x1, y1), _ in objects:
            img[y0:y1, x0:x1] = COLOURS[colour]
        if keypoint is not None:
            x, y = keypoint
            img[y - 1:y + 2, x - 1:x + 2] = 255  # a dot centred on the pixel (x, y)
        cv2.imwrite(join(images, stem + ".png"), img)
    return images


def coco_labels(path):
    images, annotations = [], []
    for number, stem in enumerate(sorted(IMAGES), 1):
        width, height, objects, keypoint = IMAGES[stem]
        images.append({"id": number * 10, "file_name": stem + ".png", "width": width,
                       "height": height})
        for colour, (x0, y0, x1, y1), polygon in objects:
            annotation = {"id": len(annotations) + 100, "image_id": number * 10, "iscrowd": 0,
                          "category_id": CLASSES.index(colour) + 1,
                          "bbox": [x0, y0, x1 - x0, y1 - y0], "area": (x1 - x0) * (y1 - y0)}
            if polygon:
                annotation["segmentation"] = [[x0, y0, x1, y0, x1, y1, x0, y1]]
            if keypoint is not None and colour == "red":
                annotation["keypoints"] = [keypoint[0] + 0.5, keypoint[1] + 0.5, 2]
                annotation["num_keypoints"] = 1
            annotations.append(annotation)
    write_text(path, json.dumps({
        "info": {"description": "drawn"}, "licenses": [], "images": images,
        "annotations": annotations,
        "categories": [{"id": k + 1, "name": name} for k, name in enumerate(CLASSES)]}))
    return path


def yolo_labels(folder):
    makedirs(folder)
    for stem, (width, height, objects, _) in IMAGES.items():
        lines = []
        for colour, (x0, y0, x1, y1), polygon in objects:
            if polygon:
                points = [x0, y0, x1, y0, x1, y1, x0, y1]
                values = [v / (width if k % 2 == 0 else height) for k, v in enumerate(points)]
            else:
                values = [(x0 + x1) / 2 / width, (y0 + y1) / 2 / height, (x1 - x0) / width,
                          (y1 - y0) / height]
            lines.append(" ".join([str(CLASSES.index(colour))] + ["%.6f" % v for v in values]))
        write_text(join(folder, stem + ".txt"), "\n".join(lines) + "\n")
    return folder


def voc_labels(folder):
    makedirs(folder)
    for stem, (width, height, objects, _) in IMAGES.items():
        parts = ["<annotation><filename>%s.png</filename><size><width>%d</width><height>%d"
                 "</height><depth>3</depth></size>" % (stem, width, height)]
        for colour, (x0, y0, x1, y1), _ in objects:
            parts.append("<object><name>%s</name><bndbox><xmin>%d</xmin><ymin>%d</ymin>"
                         "<xmax>%d</xmax><ymax>%d</ymax></bndbox></object>"
                         % (colour, x0 + 1, y0 + 1, x1, y1))
        write_text(join(folder, stem + ".xml"), "".join(parts) + "</annotation>\n")
    return folder


# Each format under each fit, the plain STEP copies (rotate_image's canvas letterboxed)
# among them, and --random.
RUNS = {
    "coco step copies": ("coco", ["120"]),
    "coco inside": ("coco", ["--fit", "inside", "--angles", "-35,100"]),
    "coco same random": ("coco", ["--fit", "same", "--random", "2", "--range", "-90:90"]),
    "yolo step copies": ("yolo", ["135"]),
    "yolo same": ("yolo", ["--fit", "same", "--angles", "25,180"]),
    "yolo expand random": ("yolo", ["--random", "2", "--range", "-180:180", "--seed", "5"]),
    "voc step copies": ("voc", ["90"]),
    "voc expand": ("voc", ["--fit", "expand", "--angles", "-60,10"]),
    "voc inside random": ("voc", ["--fit", "inside", "--random", "2", "--range", "0:360"]),
}


def arguments(root, images, name, out, mode=()):
    kind, options = RUNS[name]
    labels = {"coco": join(root, "annotations.json"), "yolo": join(root, "yolo"),
              "voc": join(root, "voc")}[kind]
    step = [options[0]] if len(options) == 1 else []
    options = options if not step else []
    return list(mode) + ["--labels", labels] + options + [images, out] + step


@pytest.fixture(scope="module")
def data_set(tmpdir_factory):
    root = str(tmpdir_factory.mktemp("labels"))
    images = draw(root)
    coco_labels(join(root, "annotations.json"))
    yolo_labels(join(root, "yolo"))
    voc_labels(join(root, "voc"))
    write_text(join(root, "data.yaml"), "names:\n  0: red\n  1: green\n  2: blue\n")
    return root, images


@pytest.fixture(scope="module")
def made(data_set):
    """Every run of RUNS in one process: its output folder."""
    root, images = data_set
    outputs = {}
    for name in RUNS:
        out = join(root, "out", name.replace(" ", "-"))
        done = run(*arguments(root, images, name, out))
        assert (done.returncode, done.stderr) == (0, ""), done.stderr
        outputs[name] = out
    return outputs


def coloured(copy, colour):
    """The pixels of `colour` in the copy (a JPEG's, so within a margin)."""
    return np.all(np.abs(copy.astype(int) - COLOURS[colour]) < 100, axis=2)


def read_back(kind, root, out):
    """{copy's file name: [(class name, continuous box), ...]} and {copy: [keypoint]}, as the
    users' libraries read the copies' labels."""
    boxes, keypoints = {}, {}
    if kind == "coco":
        from pycocotools.coco import COCO
        coco = COCO(join(out, "annotations.json"))
        for image in coco.loadImgs(coco.getImgIds()):
            found = boxes.setdefault(image["file_name"], [])
            for annotation in coco.loadAnns(coco.getAnnIds(imgIds=[image["id"]])):
                x, y, w, h = annotation["bbox"]
                found.append((CLASSES[annotation["category_id"] - 1], (x, y, x + w, y + h)))
                if annotation.get("keypoints"):
                    keypoints[image["file_name"]] = annotation["keypoints"]
        return boxes, keypoints
    import supervision
    if kind == "yolo":
        data = supervision.DetectionDataset.from_yolo(
            images_directory_path=out, annotations_directory_path=out,
            data_yaml_path=join(root, "data.yaml"))
    else:
        data = supervision.DetectionDataset.from_pascal_voc(
            images_directory_path=out, annotations_directory_path=out)
    for path, _, detections in data:
        boxes[os.path.basename(path)] = [(data.classes[c], tuple(box)) for c, box in
                                         zip(detections.class_id, detections.xyxy)]
    return boxes, keypoints


def has_module(name):
    if PY2:
        return False
    import importlib.util
    return importlib.util.find_spec(name) is not None


# The readers are pyproject.toml's `readers`, which `make test` installs on the default host.
needs_readers = pytest.mark.skipif(
    not (has_module("pycocotools") and has_module("supervision")),
    reason="pycocotools and supervision, the readers (no 2.7 wheel; the default host only)")


@needs_readers
@pytest.mark.parametrize("name", sorted(RUNS))
def test_every_copy_s_boxes_hold_their_object_s_pixels(data_set, made, name):
    kind = RUNS[name][0]
    boxes, keypoints = read_back(kind, data_set[0], made[name])
    copies = sorted(n for n in os.listdir(made[name]) if n.endswith(".jpg"))
    assert sorted(boxes) == copies and len(copies) >= 4
    for copy_name in copies:
        copy = cv2.imread(join(made[name], copy_name))
        labelled = dict(boxes[copy_name])
        stem = copy_name.split("_")[0]
        for colour, _, _ in IMAGES[stem][2]:
            pixels = coloured(copy, colour)
            if colour not in labelled:  # turned out of the copy: none of its pixels left
                assert pixels.sum() <= 2, (copy_name, colour)
                continue
            rows, columns = np.nonzero(pixels)
            held = (columns.min(), rows.min(), columns.max() + 1, rows.max() + 1)
            assert np.allclose(held, labelled[colour], atol=2), (copy_name, colour, held,
                                                                 labelled[colour])
        if copy_name in keypoints and keypoints[copy_name][2]:
            rows, columns = np.nonzero(np.all(copy > 170, axis=2))
            x, y = keypoints[copy_name][:2]
            assert abs(columns.mean() + 0.5 - x) < 1.5 and abs(rows.mean() + 0.5 - y) < 1.5


def test_the_coco_file_keeps_the_document_s_fields_and_names_each_copy(data_set, made):
    with open(join(made["coco step copies"], "annotations.json")) as stream:
        document = json.load(stream)
    assert list(document) == ["info", "licenses", "images", "annotations", "categories"]
    assert [image["file_name"] for image in document["images"]] == [
        "%s_%d.jpg" % (stem, angle) for stem in ("cat", "dog") for angle in (0, 120, 240)]
    assert [image["id"] for image in document["images"]] == list(range(1, 7))
    assert [a["id"] for a in document["annotations"]] == list(
        range(1, len(document["annotations"]) + 1))


MODES = [("jobs", ["--jobs", "2"]),
         pytest.param("dask", None, marks=pytest.mark.py3_only(reason="Dask"))]


@pytest.mark.parametrize("mode, options", MODES, ids=["jobs", "dask"])
@pytest.mark.parametrize("name", ["coco same random", "yolo expand random", "voc step copies"])
def test_every_mode_writes_the_label_files_of_the_one_process_run(data_set, made, request, tmp_dir,
                                                                  mode, options, name):
    if options is None:
        options = ["--scheduler", request.getfixturevalue("cluster").address]
    root, images = data_set
    out = join(tmp_dir, "out")
    done = run(*arguments(root, images, name, out, options))
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    assert tree(out) == tree(made[name])


@pytest.mark.parametrize("kind, write, message", [
    ("yolo", lambda root: write_text(join(root, "cat.txt"), "0 0.5 0.5 0.1 0.1\n1 0.5 0.5\n"),
     "cat.txt:2: a YOLO line has 5 numbers or more, not 3"),
    ("voc", lambda root: write_text(join(root, "cat.xml"), "<annotation>\n<object>\n"
                                    "</annotation>\n"),
     "cat.xml:3: not well-formed XML (mismatched tag)"),
    ("coco", lambda root: write_text(join(root, "a.json"), '{"images": [\n  1,]}'),
     "a.json%s: not a JSON document" % json_line(2)),
])
def test_malformed_labels_end_the_run_naming_file_and_line(tmp_dir, kind, write, message):
    images = draw(tmp_dir)
    labels = join(tmp_dir, "labels")
    makedirs(labels)
    write(labels)
    if kind == "voc":
        write_text(join(labels, "dog.xml"), "<annotation/>")
    path = join(labels, "a.json") if kind == "coco" else labels
    done = run("--labels", path, images, join(tmp_dir, "out"), "90")
    assert done.returncode == 1
    assert message in done.stderr.strip().splitlines()[-1]


def test_with_skip_unreadable_an_input_whose_labels_are_malformed_is_skipped(tmp_dir):
    images = draw(tmp_dir)
    labels = yolo_labels(join(tmp_dir, "yolo"))
    write_text(join(labels, "dog.txt"), "2 0.5\n")
    out = join(tmp_dir, "out")
    done = run("--skip-unreadable", "--labels", labels, images, out, "180")
    assert done.returncode == 0, done.stderr
    assert "dog.txt:1: a YOLO line has 5 numbers or more, not 2" in done.stderr
    assert sorted(os.listdir(out)) == ["cat_0.jpg", "cat_0.txt", "cat_180.jpg", "cat_180.txt"]


def test_an_input_without_labels_is_refused_before_anything_is_written(tmp_dir):
    images = draw(tmp_dir)
    labels = voc_labels(join(tmp_dir, "voc"))
    os.remove(join(labels, "dog.xml"))
    out = join(tmp_dir, "out")
    done = run("--labels", labels, images, out, "90")
    # A refusal leaves nothing behind: the OUT_DIR that the run made is removed again.
    assert done.returncode == 1 and not os.path.exists(out)
    assert "no labels for" in done.stderr and "dog.xml" in done.stderr


def test_in_place_the_labels_need_labels_out_and_the_hand_over_gets_its_own(tmp_dir):
    images = draw(tmp_dir)
    labels = yolo_labels(join(tmp_dir, "yolo"))
    refused = run("--labels", labels, images, "180")
    assert refused.returncode == 2 and "--labels needs --labels-out" in refused.stderr
    out = join(tmp_dir, "labels-out")
    done = run("--labels", labels, "--labels-out", out, images, "180")
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(out)) == ["cat_0.txt", "cat_180.txt", "dog_0.txt", "dog_180.txt"]
    assert read_text(join(out, "cat_0.txt")) == read_text(join(labels, "cat.txt"))


def test_a_tree_s_copies_labels_never_land_in_the_labels_tree(tmp_dir):
    # The labels of a.png's 0-degree copy would be cats/a_0.txt in LABELS: cats/a_0.png's own.
    root = join(tmp_dir, "train")
    draw(root)
    os.rename(join(root, "images", "cat.png"), join(root, "a.png"))
    os.rename(join(root, "images", "dog.png"), join(root, "images", "a_0.png"))
    labels = join(tmp_dir, "yolo")
    makedirs(join(labels, "images"))
    write_text(join(labels, "a.txt"), "0 0.5 0.5 0.2 0.2\n")
    write_text(join(labels, "images", "a_0.txt"), "1 0.5 0.5 0.4 0.4\n")
    before = tree(labels)
    for labels_out in (join(labels, "images"), tmp_dir):
        done = run("-r", "--labels", labels, "--labels-out", labels_out, root,
                   join(tmp_dir, "out"), "90")
        assert done.returncode == 1, done.stderr
        assert "lie one in the other's tree" in done.stderr and repr(labels) in done.stderr
        assert tree(labels) == before and not os.path.exists(join(tmp_dir, "out"))


def test_a_dry_run_names_each_input_s_labels_and_writes_nothing(tmp_dir):
    images = draw(tmp_dir)
    labels = yolo_labels(join(tmp_dir, "yolo"))
    out = join(tmp_dir, "out")
    done = run("--dry-run", "--labels", labels, images, out, "180")
    assert done.returncode == 0, done.stderr
    assert "labels %s -> %s %s" % (join(labels, "cat.txt"), join(out, "cat_0.txt"),
                                   join(out, "cat_180.txt")) in done.stdout
    assert not os.path.exists(out)


def test_class_folders_mirror_their_labels(tmp_dir):
    root = join(tmp_dir, "train")
    for folder in ("a", "b"):
        draw(join(root, folder))
        yolo_labels(join(tmp_dir, "yolo", folder, "images"))
    out = join(tmp_dir, "out")
    done = run("-r", "--labels", join(tmp_dir, "yolo"), root, out, "180")
    assert done.returncode == 0, done.stderr
    assert os.path.exists(join(out, "a", "images", "cat_180.txt"))
    assert read_text(join(out, "b", "images", "dog_0.txt")) == read_text(
        join(tmp_dir, "yolo", "b", "images", "dog.txt"))


@pytest.mark.py3_only(reason="object-store URLs")
@pytest.mark.parametrize("name", ["yolo same", "coco inside"])
def test_labels_and_their_copies_in_a_store_are_what_they_are_on_disk(data_set, made, server,
                                                                       store, name):
    from support.object_store import store_env
    root, images = data_set
    kind = RUNS[name][0]
    store.upload(images, "in")
    if kind == "yolo":
        store.upload(join(root, "yolo"), "yolo")
        labels = store.url("yolo")
    else:
        store.client.upload_file(join(root, "annotations.json"), store.bucket, "annotations.json")
        labels = store.url("annotations.json")
    options = RUNS[name][1]
    done = run(*(["--labels", labels] + options + [store.url("in"), store.url("out")]),
               env=store_env(server.endpoint))
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    written = store.objects("out")
    local = tree(made[name])
    assert sorted(written) == sorted(local)
    for file_name, data in written.items():
        if file_name.endswith(".json"):  # in the store's listing order: the same copies
            got, expected = json.loads(data.decode()), json.loads(local[file_name][1].decode())
            by_name = lambda document: sorted(
                (image["file_name"], [a["bbox"] for a in document["annotations"]
                                      if a["image_id"] == image["id"]])
                for image in document["images"])
            assert by_name(got) == by_name(expected)
        else:
            assert data == local[file_name][1], file_name


def test_a_resumed_run_makes_again_an_entry_whose_labels_are_missing(tmp_dir):
    images = draw(tmp_dir)
    labels = coco_labels(join(tmp_dir, "annotations.json"))
    yolo = yolo_labels(join(tmp_dir, "yolo"))
    for kind, given in (("coco", labels), ("yolo", yolo)):
        out = join(tmp_dir, "out-" + kind)
        assert run("--labels", given, images, out, "180").returncode == 0
        made = tree(out)
        # A run stopped before its end: one label file (or the COCO file) not yet written.
        os.remove(join(out, "annotations.json" if kind == "coco" else "dog_180.txt"))
        done = run("--resume", "--labels", given, images, out, "180")
        assert done.returncode == 0, done.stderr
        assert tree(out) == made


# In shards each copy's sample holds its labels: YOLO's and VOC's as the text of the copy's
# file, COCO's as the copy's annotations of the copies' document, without their ids.
SHARDED = ["coco same random", "yolo expand random", "voc step copies"]


def file_labels(kind, out, key):
    """The labels of the file-per-copy run's copy `key` as a sample holds them."""
    key = key.replace("%2E", ".")  # a key holds no dot
    if kind != "coco":
        return read_text(join(out, key + EXTENSIONS[kind]))
    with open(join(out, "annotations.json")) as stream:
        document = json.load(stream)
    image = [i for i in document["images"] if i["file_name"] == key + ".jpg"][0]
    found = []
    for annotation in document["annotations"]:
        if annotation["image_id"] == image["id"]:
            found.append(dict((k, v) for k, v in annotation.items() if k not in ("id", "image_id")))
    return found


EXTENSIONS = {"yolo": ".txt", "voc": ".xml"}


def has_pyarrow():
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        return False
    return True


@pytest.fixture(scope="module")
def sharded(data_set):
    """SHARDED's runs into tar shards in one process and into Parquet with --jobs (whose
    workers' parts carry the labels), three copies a shard: their output folders."""
    root, images = data_set
    outputs = {}
    for name in SHARDED:
        for kind, mode in (("tar", []), ("parquet", ["--jobs", "2"])):
            if kind == "parquet" and not has_pyarrow():
                continue  # not installed, as where the readers extra is not (2.7 has none)
            out = join(root, "sharded", kind, name.replace(" ", "-"))
            done = run(*arguments(root, images, name, out,
                                  mode + ["--shards", kind, "--shard-size", "3"]))
            assert (done.returncode, done.stderr) == (0, ""), done.stderr
            outputs[name, kind] = out
    return outputs


@pytest.mark.py3_only(reason="webdataset has no release for 2.7")
@pytest.mark.parametrize("name", SHARDED)
def test_webdataset_yields_each_copy_with_the_labels_of_its_file(made, sharded, name):
    webdataset = pytest.importorskip("webdataset")
    out = sharded[name, "tar"]
    urls = sorted(join(out, n) for n in os.listdir(out) if n.endswith(".tar"))
    keys = []
    for item in webdataset.WebDataset(urls, shardshuffle=False):
        meta = json.loads(item["json"])
        assert meta["labels"] == file_labels(RUNS[name][0], made[name], item["__key__"])
        keys.append(item["__key__"].replace("%2E", ".") + ".jpg")
    assert sorted(keys) == sorted(n for n in os.listdir(made[name]) if n.endswith(".jpg"))


@pytest.mark.py3_only(reason="pandas and pyarrow have no release for 2.7")
@pytest.mark.parametrize("name", SHARDED)
def test_pandas_reads_the_labels_column_of_the_parquet_shards(made, sharded, name):
    pandas = pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    kind = RUNS[name][0]
    out = sharded[name, "parquet"]
    frame = pandas.concat([pandas.read_parquet(join(out, n)) for n in sorted(os.listdir(out))
                           if n.endswith(".parquet")])
    assert len(frame) == len([n for n in os.listdir(made[name]) if n.endswith(".jpg")])
    for _, row in frame.iterrows():
        labels = row["labels"] if kind != "coco" else json.loads(row["labels"])
        assert labels == file_labels(kind, made[name], row["key"])


@pytest.mark.py3_only(reason="datasets has no release for 2.7")
def test_hugging_face_datasets_loads_the_coco_annotations_of_the_tar_shards(made, sharded,
                                                                            tmp_path):
    datasets = pytest.importorskip("datasets")
    if not hasattr(datasets, "load_dataset"):
        pytest.skip("Hugging Face datasets is not installed")
    out = sharded["coco same random", "tar"]
    loaded = datasets.load_dataset(
        "webdataset", data_files=sorted(join(out, n) for n in os.listdir(out)
                                        if n.endswith(".tar")),
        split="train", cache_dir=str(tmp_path))
    for row in loaded:
        expected = file_labels("coco", made["coco same random"], row["__key__"])
        # Arrow gives every annotation each field that one of them has, as None.
        got = [dict((k, v) for k, v in a.items() if v is not None) for a in row["json"]["labels"]]
        assert got == expected
