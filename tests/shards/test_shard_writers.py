# -*- coding: utf-8 -*-
"""The shard writers of --shards, read back by the libraries users load them with: WebDataset,
Hugging Face datasets, pandas and a PyTorch DataLoader. A shard's bytes are the same however
its entries were split among processes, and each shard reaches a store as one object."""

from __future__ import absolute_import, division, print_function

import json
import os

import cv2
import numpy as np
import pytest

from _swivel_command import shards
from support.hosts import PY2
from support.object_store import KEYS

join = os.path.join

# Three entries of three copies, four copies a shard: shard 1 holds copies of entries 1 and 2,
# so that the entries of one shard can be split among processes.
ENTRIES, COPIES, SIZE = 3, 3, 4


def image(position, k):
    rng = np.random.RandomState(position * 10 + k)
    return rng.randint(0, 256, (6, 8, 3)).astype(np.uint8)


def mask(position, k):
    return np.full((6, 8), position * 10 + k, np.uint8)


def sample(position, k, masks):
    name = "cats/tabby.%d_%s.png" % (position, ("-7.5", "0", "90")[k])
    encoded = cv2.imencode(".png", image(position, k))[1].tobytes()
    meta = shards.copy_meta("cats/tabby.%d.jpg" % position, ("-7.5", "0", "90")[k], "expand",
                            "cats", 8, 6)
    mask_bytes = cv2.imencode(".png", mask(position, k))[1].tobytes() if masks else None
    return shards.Sample(shards.sample_key(name), "png", encoded, meta, mask_bytes)


def write_run(kind, out_dir, groups, masks=False, size=SIZE, entries=ENTRIES, copies=COPIES):
    """The run's shards written by one sink per group of entries (a process each), every sink
    flushed at the end of its batch; returns the index."""
    layout = shards.Layout(kind, size, entries, copies)
    if not out_dir.startswith("s3://"):
        os.makedirs(out_dir)
    for group in groups:
        sink = shards.ShardSink(layout, out_dir)
        for position in group:
            for k in range(copies):
                sink.add(position, k, sample(position, k, masks))
            sink.entry_done(position)
        sink.flush()
    # As the command's end of the run: the index, and the parts cleared.
    index = shards.write_index(out_dir, layout, shards.expected_counts(layout, ()))
    shards.clear_parts(out_dir)
    return index


def shard_files(out_dir, kind):
    return sorted(join(out_dir, name) for name in os.listdir(out_dir) if name.endswith(kind))


def contents(out_dir):
    found = {}
    for name in os.listdir(out_dir):
        if os.path.isfile(join(out_dir, name)):
            with open(join(out_dir, name), "rb") as stream:
                found[name] = stream.read()
    return found


KINDS = [
    "tar",
    pytest.param("parquet", marks=pytest.mark.py3_only("pyarrow has no release for 2.7")),
]


def needs(kind):
    """Skips where the kind's writer is not installed (pyarrow, in the shards extra)."""
    if kind == "parquet":
        pytest.importorskip("pyarrow")


@pytest.fixture(scope="module", params=KINDS)
def written(request, tmp_path_factory):
    """(kind, OUT_DIR) of the run in one process, with masks."""
    needs(request.param)
    out_dir = join(str(tmp_path_factory.mktemp("shards-" + request.param)), "out")
    write_run(request.param, out_dir, [range(ENTRIES)], masks=True)
    return request.param, out_dir


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("groups", [
    [[0, 1, 2]],          # one process
    [[0], [1, 2]],        # shard 1 whole in the second
    [[0, 1], [2]],        # shard 1 from two parts
    [[2], [1], [0]],      # backwards, one entry each
])
def test_the_bytes_do_not_depend_on_how_the_entries_were_split(tmp_dir, kind, groups):
    needs(kind)
    one = join(tmp_dir, "one")
    split = join(tmp_dir, "split")
    write_run(kind, one, [[0, 1, 2]])
    write_run(kind, split, groups)
    assert contents(split) == contents(one)
    assert sorted(contents(one)) == ["shard-000000." + kind, "shard-000001." + kind,
                                     "shard-000002." + kind, "shards.json"]
    # The parts are gone at the end.
    assert not os.path.exists(join(split, shards.PARTS_NAME))


def test_parts_that_overlap_are_laid_end_to_end(tmp_dir):
    # One shard of four entries of one copy: the entries 0 to 2 and 2 to 3 ran in two
    # batches (the entry at 2 handed out again), then 0 to 1 in a third.
    one, split = join(tmp_dir, "one"), join(tmp_dir, "split")
    write_run("tar", one, [[0, 1, 2, 3]], size=4, entries=4, copies=1)
    write_run("tar", split, [[0, 1, 2], [2, 3], [0, 1]], size=4, entries=4, copies=1)
    assert contents(split) == contents(one)
    assert sorted(contents(one)) == ["shard-000000.tar", "shards.json"]


@pytest.mark.parametrize("kind", KINDS)
def test_another_features_fields_travel_with_the_sample(kind):
    needs(kind)
    meta = dict(shards.copy_meta("a.jpg", "90", "same", None, 8, 6),
                labels=[{"class": "cat", "box": [1, 2, 3, 4]}])
    samples = [shards.Sample("a_90", "jpg", b"jpeg", meta)]
    data = shards.shard_bytes(kind, samples)
    if kind == "tar":
        assert shards.samples_of_members(data[:-1024])[0].meta == meta
    else:
        import pyarrow
        import pyarrow.parquet
        row = pyarrow.parquet.read_table(pyarrow.BufferReader(data)).to_pylist()[0]
        assert json.loads(row["labels"]) == meta["labels"]
        assert (row["fit"], row["class"], row["image"]) == ("same", None, b"jpeg")


def test_a_shard_is_claimed_once(tmp_dir):
    # Of two processes that find a shard's parts all there at once, one packs it.
    assert shards.claim(tmp_dir, "shard-000001.tar.claim")
    assert not shards.claim(tmp_dir, "shard-000001.tar.claim")


def test_a_listing_passes_over_a_part_packed_away_meanwhile(tmp_dir, monkeypatch):
    # Another process removed the part between the folder's listing and the part's size.
    with open(join(tmp_dir, "shard-000000.tar.0-0"), "wb") as stream:
        stream.write(b"part")
    listed = os.listdir
    monkeypatch.setattr(os, "listdir", lambda path: listed(path) + ["shard-000000.tar.1-1"])
    assert shards.listing(tmp_dir) == {"shard-000000.tar.0-0": 4}


def test_the_index_names_every_shard_with_its_count_and_size(written):
    kind, out_dir = written
    with open(join(out_dir, shards.INDEX_NAME)) as stream:
        index = json.load(stream)
    assert index["__kind__"] == "wids-shard-index-v1"
    assert [(s["url"], s["nsamples"]) for s in index["shardlist"]] == [
        ("shard-000000." + kind, 4), ("shard-000001." + kind, 4), ("shard-000002." + kind, 1)]
    assert [s["filesize"] for s in index["shardlist"]] == [
        os.path.getsize(path) for path in shard_files(out_dir, kind)]


def test_a_skipped_entry_leaves_its_places_empty():
    layout = shards.Layout("tar", SIZE, ENTRIES, COPIES)
    assert shards.expected_counts(layout, [1]) == {0: 3, 1: 2, 2: 1}


def test_tar_members_are_in_a_fixed_order_with_fixed_owners(written):
    import tarfile
    kind, out_dir = written
    if kind != "tar":
        pytest.skip("tar members")
    with tarfile.open(shard_files(out_dir, "tar")[0]) as archive:
        members = archive.getmembers()
    assert [m.name for m in members[:3]] == [
        "cats/tabby%2E0_-7%2E5.png", "cats/tabby%2E0_-7%2E5.mask.png", "cats/tabby%2E0_-7%2E5.json"]
    assert set((m.mtime, m.uid, m.gid, m.mode, m.uname) for m in members) == \
        set([(0, 0, 0, 0o644, "")])


@pytest.mark.parametrize("out_name, key", [
    ("tabby_90.jpg", "tabby_90"),
    ("tabby_-7.5.jpg", "tabby_-7%2E5"),
    ("cats/tabby_90.png", "cats/tabby_90"),
    ("my.cats/a%b_90.jpg", "my%2Ecats/a%25b_90"),
    (u"chats/été_0.jpg", u"chats/été_0"),
    ("a\\b\x01_0.jpg", "a%5Cb%01_0"),
])
def test_sample_keys(out_name, key):
    assert shards.sample_key(out_name) == key


@pytest.mark.py3_only("webdataset has no release for 2.7")
def test_webdataset_yields_every_copy_with_its_metadata_and_pixels(written):
    kind, out_dir = written
    if kind != "tar":
        pytest.skip("WebDataset reads tar shards")
    webdataset = pytest.importorskip("webdataset")
    urls = shard_files(out_dir, "tar")
    seen = []
    for item in webdataset.WebDataset(urls, shardshuffle=False):
        position, k = len(seen) // COPIES, len(seen) % COPIES
        pixels = cv2.imdecode(np.frombuffer(item["png"], np.uint8), cv2.IMREAD_UNCHANGED)
        assert np.array_equal(pixels, image(position, k))
        assert np.array_equal(cv2.imdecode(np.frombuffer(item["mask.png"], np.uint8),
                                           cv2.IMREAD_UNCHANGED), mask(position, k))
        meta = json.loads(item["json"])
        assert meta == {"source": "cats/tabby.%d.jpg" % position,
                        "angle": (-7.5, 0.0, 90.0)[k], "fit": "expand", "class": "cats",
                        "width": 8, "height": 6}
        seen.append(item["__key__"])
    assert seen == [sample(p, k, False).key for p in range(ENTRIES) for k in range(COPIES)]


@pytest.mark.py3_only("datasets has no release for 2.7")
def test_hugging_face_datasets_loads_them(written, tmp_path):
    kind, out_dir = written
    datasets = pytest.importorskip("datasets")
    if not hasattr(datasets, "load_dataset"):
        # Without Hugging Face's package, the suite's own tests/datasets folder answers the
        # import as a namespace package.
        pytest.skip("Hugging Face datasets is not installed")
    loaded = datasets.load_dataset("webdataset" if kind == "tar" else "parquet",
                                   data_files=shard_files(out_dir, kind), split="train",
                                   cache_dir=str(tmp_path))
    assert len(loaded) == ENTRIES * COPIES
    row = loaded[4]
    if kind == "tar":
        assert row["__key__"] == sample(1, 1, False).key
        assert np.array_equal(np.asarray(row["png"])[:, :, ::-1], image(1, 1))
        assert row["json"]["angle"] == 0.0
    else:
        assert row["key"] == sample(1, 1, False).key
        pixels = cv2.imdecode(np.frombuffer(row["image"], np.uint8), cv2.IMREAD_UNCHANGED)
        assert np.array_equal(pixels, image(1, 1))
        assert (row["angle"], row["class"], row["width"]) == (0.0, "cats", 8)


@pytest.mark.py3_only("pandas and pyarrow have no release for 2.7")
def test_pandas_reads_the_parquet_shards(written):
    kind, out_dir = written
    if kind != "parquet":
        pytest.skip("pandas reads Parquet")
    pandas = pytest.importorskip("pandas")
    frame = pandas.concat([pandas.read_parquet(path) for path in shard_files(out_dir, kind)])
    assert list(frame.columns) == ["key", "image", "extension", "mask", "source", "angle", "fit",
                                   "class", "width", "height"]
    assert list(frame["source"])[::COPIES] == ["cats/tabby.%d.jpg" % p for p in range(ENTRIES)]
    assert set(frame["extension"]) == set(["png"])


@pytest.mark.py3_only("torch and webdataset have no release for 2.7")
def test_a_dataloader_with_two_workers_reads_every_copy_once(written):
    kind, out_dir = written
    if kind != "tar":
        pytest.skip("the DataLoader reads the tar shards through WebDataset")
    torch = pytest.importorskip("torch")
    webdataset = pytest.importorskip("webdataset")
    with open(join(out_dir, shards.INDEX_NAME)) as stream:
        urls = [join(out_dir, s["url"]) for s in json.load(stream)["shardlist"]]
    # The index's shards split among the loader's workers, as a user does.
    dataset = webdataset.WebDataset(urls, shardshuffle=False,
                                    workersplitter=webdataset.split_by_worker).to_tuple("__key__")
    loader = torch.utils.data.DataLoader(dataset, num_workers=2, batch_size=None)
    keys = sorted(item[0] for item in loader)
    assert keys == sorted(sample(p, k, False).key for p in range(ENTRIES) for k in range(COPIES))


def test_another_runs_shards_are_refused(written):
    _, out_dir = written
    shards.mark_run(out_dir, "this")
    shards.refuse_other_run(out_dir, "this")
    with pytest.raises(ValueError, match="holds the shards of another run"):
        shards.refuse_other_run(out_dir, "another")
    os.remove(join(out_dir, shards.RUN_NAME))
    with pytest.raises(ValueError, match="shard-000000"):
        shards.refuse_other_run(out_dir, "this")


@pytest.mark.py3_only("fsspec and s3fs do not run on 2.7")
def test_a_store_gets_one_object_a_shard(store, server, monkeypatch):
    for name, value in dict(KEYS, AWS_ENDPOINT_URL=server.endpoint).items():
        monkeypatch.setenv(name, value)
    write_run("tar", store.url("out"), [[0, 1], [2]])
    objects = store.objects("out")
    assert sorted(objects) == ["shard-000000.tar", "shard-000001.tar", "shard-000002.tar",
                               "shards.json"]
    index = json.loads(objects["shards.json"].decode("ascii"))
    assert [s["filesize"] for s in index["shardlist"]] == [
        len(objects[s["url"]]) for s in index["shardlist"]]
