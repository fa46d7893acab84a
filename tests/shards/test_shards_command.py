# -*- coding: utf-8 -*-
"""--shards as a user runs it: the same shards in every mode, holding the bytes of the
file-per-copy run, read back by WebDataset and pandas; --resume redoing only missing shards;
--dry-run naming each shard's first and last copies; the refusals before anything is written;
a store getting one object a shard."""

from __future__ import absolute_import, division, print_function

import json
import os
import tarfile

import pytest

from _swivel_command import shards
from support.files import listing_order_environment, makedirs, read_bytes, tree, write_images
from support.object_store import store_env
from support.processes import run

join = os.path.join

# Five inputs of three copies, four copies a shard: four shards, the last of three, and entries
# that straddle two shards.
INPUTS = ["a.jpg", "b.png", "c.jpg", "d.jpg", "e.png"]
COPIES = ["--random", "3", "--range", "-15:15", "--seed", "4"]
SHARDING = ["--shard-size", "4"]


def shard_names(kind, count=4):
    return ["shard-%06d.%s" % (n, kind) for n in range(count)]


def made(out_dir):
    """The run's files by name, its own record and parts folder left aside."""
    return dict((name, read_bytes(join(out_dir, name))) for name in os.listdir(out_dir)
                if os.path.isfile(join(out_dir, name)) and name != shards.RUN_NAME)


def tar_samples(data):
    """{key: {member's field: bytes}} of a tar shard, in order of its members."""
    import io
    found = []
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for info in archive:
            key, _, field = info.name.partition(".")
            if not found or found[-1][0] != key:
                found.append((key, {}))
            found[-1][1][field] = archive.extractfile(info).read()
    return found


@pytest.fixture(scope="module")
def runs(tmpdir_factory):
    """The inputs, the file-per-copy run's folder, and the tar run of one process."""
    root = str(tmpdir_factory.mktemp("shards-command"))
    images = write_images(join(root, "in"), INPUTS, size=(12, 16))
    files = run(*(COPIES + [images, join(root, "files")]))
    assert (files.returncode, files.stderr) == (0, "")
    one = run(*(COPIES + ["--shards", "tar"] + SHARDING + [images, join(root, "one")]))
    assert (one.returncode, one.stderr) == (0, "")
    return {"root": root, "in": images, "files": join(root, "files"), "one": join(root, "one"),
            "lines": one.stdout, "file lines": files.stdout}


def test_the_shards_hold_every_copy_as_the_file_per_copy_run_wrote_it(runs):
    got = made(runs["one"])
    assert sorted(got) == shard_names("tar") + ["shards.json"]
    samples = [sample for name in shard_names("tar") for sample in tar_samples(got[name])]
    assert len(samples) == 15
    # Without --format every copy is a JPEG, as its file would be.
    assert sorted(key.replace("%2E", ".") + ".jpg" for key, _ in samples) == \
        sorted(os.listdir(runs["files"]))
    for key, fields in samples:
        assert sorted(fields) == ["jpg", "json"]
        assert fields["jpg"] == read_bytes(join(runs["files"], key.replace("%2E", ".") + ".jpg"))
        meta = json.loads(fields["json"].decode("ascii"))
        assert meta["source"] in INPUTS and meta["fit"] == "expand" and meta["class"] is None
        assert (meta["width"], meta["height"]) == (16, 12)
        assert key.startswith(os.path.splitext(meta["source"])[0] + "_")
    index = json.loads(got["shards.json"].decode("ascii"))
    assert [(s["url"], s["nsamples"], s["filesize"]) for s in index["shardlist"]] == [
        (name, count, len(got[name])) for name, count in zip(shard_names("tar"), (4, 4, 4, 3))]
    # The progress lines are those of the file-per-copy run.
    assert runs["lines"] == runs["file lines"]


@pytest.mark.parametrize("mode", [
    ["--jobs", "2"],
    pytest.param(["--scheduler"], marks=pytest.mark.py3_only("Dask")),
])
def test_every_mode_writes_the_shards_of_the_one_process_run(runs, request, tmp_dir, mode):
    if mode == ["--scheduler"]:
        mode = mode + [request.getfixturevalue("cluster").address]
    got = run(*(mode + COPIES + ["--shards", "tar"] + SHARDING + [runs["in"], join(tmp_dir, "o")]))
    assert (got.returncode, got.stdout, got.stderr) == (0, runs["lines"], "")
    assert made(join(tmp_dir, "o")) == made(runs["one"])
    assert not os.path.exists(join(tmp_dir, "o", shards.PARTS_NAME))


@pytest.mark.py3_only("pyarrow has no release for 2.7")
def test_parquet_shards_are_the_same_with_jobs_and_read_by_pandas(runs, tmp_dir):
    pytest.importorskip("pyarrow")
    pandas = pytest.importorskip("pandas")
    arguments = COPIES + ["--shards", "parquet"] + SHARDING + [runs["in"]]
    one = run(*(arguments + [join(tmp_dir, "one")]))
    jobs = run(*(["--jobs", "2"] + arguments + [join(tmp_dir, "jobs")]))
    assert (one.returncode, one.stderr, jobs.returncode, jobs.stderr) == (0, "", 0, "")
    assert made(join(tmp_dir, "jobs")) == made(join(tmp_dir, "one"))
    frame = pandas.concat([pandas.read_parquet(join(tmp_dir, "one", name))
                           for name in shard_names("parquet")])
    assert len(frame) == 15
    for _, row in frame.iterrows():
        name = row["key"].replace("%2E", ".") + "." + row["extension"]
        assert row["image"] == read_bytes(join(runs["files"], name))


def test_resume_redoes_only_the_missing_shards(runs, tmp_dir):
    out = join(tmp_dir, "out")
    arguments = COPIES + ["--shards", "tar"] + SHARDING + [runs["in"], out]
    assert run(*arguments).returncode == 0
    kept = os.stat(join(out, "shard-000000.tar"))
    os.remove(join(out, "shard-000002.tar"))
    os.remove(join(out, "shards.json"))
    # What a stopped run leaves: a shard's partial file, and a part of another batch.
    left = [join(out, ".swivel-partial-1f-0a1b-shard-000002.tar"),
            join(out, shards.PARTS_NAME, "shard-000002.tar", "2-2")]
    makedirs(join(out, shards.PARTS_NAME, "shard-000002.tar"))
    for path in left:
        with open(path, "wb") as stream:
            stream.write(b"cut short")
    resumed = run(*(["--resume"] + arguments))
    assert (resumed.returncode, resumed.stderr) == (0, "")
    assert made(out) == made(runs["one"])
    assert not any(os.path.exists(path) for path in left)
    again = os.stat(join(out, "shard-000000.tar"))
    assert (again.st_ino, again.st_mtime) == (kept.st_ino, kept.st_mtime)
    # Only the entries with a copy in shard 2 ran again (copies 8 to 11: the entries at 2 and
    # 3), the copies of shard 3 among them made and dropped.
    assert resumed.stdout == "".join(runs["lines"].splitlines(True)[6:12])


def test_a_dry_run_lists_each_shard_with_its_first_and_last_copies(runs, tmp_dir):
    out = join(tmp_dir, "out")
    planned = run(*(["--dry-run"] + COPIES + ["--shards", "tar"] + SHARDING + [runs["in"], out]))
    assert (planned.returncode, planned.stderr) == (0, "")
    lines = planned.stdout.splitlines()
    names = [name for line in lines[:5] for name in line.split(" -> ")[1].split()]
    assert lines[5:] == ["%s: %d copies, %s ... %s" % (shard, count, names[first], names[last])
                         for shard, count, first, last in zip(
                             shard_names("tar"), (4, 4, 4, 3), (0, 4, 8, 12), (3, 7, 11, 14))]
    assert not os.path.exists(out)


@pytest.mark.parametrize("arguments, message", [
    (["--shards", "tar", "--shard-size", "0"],
     "--shard-size needs a whole number above 0, not '0'"),
    (["--shards", "tar", "--shard-size", "-2"], "--shard-size needs a whole number above 0"),
    (["--shards", "zip"], "--shards needs tar or parquet, not 'zip'"),
    (["--shard-size", "4"], "--shard-size goes with --shards"),
    (["--shards", "tar", "IN_PLACE"], "--shards needs OUT_DIR"),
    (["--shards", "tar", "--masks", "m", "--masks-out", "x"], "--masks-out does not go with"),
    (["--shards", "tar", "--labels", "labels.json", "--labels-out", "x.json"],
     "--labels-out does not go with --shards"),
])
def test_option_errors_are_usage_errors_and_make_nothing(runs, tmp_dir, arguments, message):
    images = write_images(join(tmp_dir, "in"), ["a.jpg"])
    in_place = "IN_PLACE" in arguments
    arguments = [a for a in arguments if a != "IN_PLACE"] + COPIES + [images]
    done = run(*(arguments if in_place else arguments + [join(tmp_dir, "out")]))
    assert (done.returncode, done.stdout) == (2, "")
    assert message in done.stderr
    assert sorted(os.listdir(tmp_dir)) == ["in"] and os.listdir(images) == ["a.jpg"]


def test_an_output_holding_another_runs_shards_is_refused_before_anything_is_written(runs,
                                                                                    tmp_dir):
    out = join(tmp_dir, "out")
    arguments = ["--shards", "tar"] + SHARDING + [runs["in"], out]
    assert run(*(COPIES + arguments)).returncode == 0
    before = tree(out)
    other = run(*(["--random", "2", "--range", "-15:15"] + arguments))
    assert (other.returncode, other.stdout) == (1, "")
    assert "holds the shards of another run" in other.stderr
    assert tree(out) == before


def test_a_skipped_entry_leaves_its_places_empty(tmp_dir):
    images = write_images(join(tmp_dir, "in"), INPUTS, size=(12, 16))
    with open(join(images, "notes.jpg"), "w") as stream:
        stream.write("not an image")
    out = join(tmp_dir, "out")
    done = run(*(["--skip-unreadable", "--jobs", "2"] + COPIES + ["--shards", "tar"] +
                 SHARDING + [images, out]))
    assert done.returncode == 0 and "swivel: 5 inputs done, 1 skipped" in done.stderr
    index = json.loads(read_bytes(join(out, "shards.json")).decode("ascii"))
    # Six entries of three copies: five shards by their places, fifteen samples in them.
    assert [s["url"] for s in index["shardlist"]] == shard_names("tar", 5)
    counts = [len(tar_samples(read_bytes(join(out, s["url"])))) for s in index["shardlist"]]
    assert [s["nsamples"] for s in index["shardlist"]] == counts and sum(counts) == 15


def test_class_folders_and_masks_go_into_the_samples(tmp_dir):
    import cv2
    import numpy as np
    images = join(tmp_dir, "data")
    write_images(join(images, "cats"), ["tabby.jpg"], size=(12, 16))
    write_images(join(images, "dogs"), ["rex.jpg"], size=(12, 16))
    for folder, stem in (("cats", "tabby"), ("dogs", "rex")):
        makedirs(join(tmp_dir, "masks", folder))
        assert cv2.imwrite(join(tmp_dir, "masks", folder, stem + ".png"),
                           np.full((12, 16), 7, np.uint8))
    out = join(tmp_dir, "out")
    done = run("-r", "--masks", join(tmp_dir, "masks"), "--angles", "0,7.5", "--shards", "tar",
               images, out)
    assert (done.returncode, done.stderr) == (0, "")
    samples = tar_samples(read_bytes(join(out, "shard-000000.tar")))
    assert [key for key, _ in samples] == ["cats/tabby_0", "cats/tabby_7%2E5", "dogs/rex_0",
                                           "dogs/rex_7%2E5"]
    assert [sorted(fields) for _, fields in samples] == [["jpg", "json", "mask.png"]] * 4
    assert [json.loads(fields["json"].decode("ascii"))["class"] for _, fields in samples] == [
        "cats", "cats", "dogs", "dogs"]
    mask = cv2.imdecode(np.frombuffer(samples[0][1]["mask.png"], np.uint8), cv2.IMREAD_UNCHANGED)
    assert np.array_equal(mask, np.full((12, 16), 7, np.uint8))


@pytest.mark.py3_only("fsspec and s3fs")
def test_a_store_gets_one_object_a_shard_from_every_worker(runs, server, store, tmp_dir):
    store.upload(runs["in"], "in")
    arguments = COPIES + ["--shards", "tar"] + SHARDING
    done = run(*(["--jobs", "2"] + arguments + [store.url("in"), store.url("out")]),
               env=store_env(server.endpoint))
    assert (done.returncode, done.stderr) == (0, "")
    # The local run of the store's listing order.
    local = run(*(arguments + [runs["in"], join(tmp_dir, "out")]),
                env=listing_order_environment(join(tmp_dir, "site"), store.order("in")))
    assert (local.returncode, local.stdout) == (0, done.stdout)
    objects = store.objects("out")
    objects.pop(shards.RUN_NAME)
    assert objects == made(join(tmp_dir, "out"))
