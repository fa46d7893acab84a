"""The hand-over in place on a store: one cut between its copy and its removal is finished by
the next run when both keys hold the same bytes and refused, naming both, when they differ; a
sub-prefix with a full-turn step is handed over whole, as a directory is on a disk."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from support.files import read_bytes, write_images
from support.object_store import store_env
from support.processes import failure, run

join = os.path.join

MODES = {"one process": [], "jobs": ["--jobs", "2"]}


def put(store, key, data):
    store.client.put_object(Bucket=store.bucket, Key=key, Body=data)


@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_hand_over_cut_between_copy_and_removal_is_finished(tmp_dir, server, store, mode):
    images = write_images(join(tmp_dir, "in"), ["p.png", "q.png"])
    data = read_bytes(join(images, "p.png"))
    store.upload(images, "in")
    put(store, "in/p_0.jpg", data)  # the copy made, the source not yet removed
    done = run(*(MODES[mode] + [store.url("in"), 360]), env=store_env(server.endpoint))
    assert (done.returncode, done.stderr) == (0, "")
    objects = store.objects("in")
    assert "p.png" not in objects
    # The finished hand-over's copy is an input of this run like any other, handed on.
    assert objects["p_0_0.jpg"] == data
    assert objects["q_0.jpg"] == read_bytes(join(images, "q.png"))


def test_workers_finish_each_cut_hand_over_before_its_copy_is_handed_on(tmp_dir, server, store):
    # The finished copy pk_0.jpg is itself an input, next in the listing: its own hand-over
    # moves it away, which a worker could do while another still compares it with pk.png.
    names = ["p%02d.png" % k for k in range(12)]
    images = write_images(join(tmp_dir, "in"), names, size=(6, 8))
    store.upload(images, "in")
    for name in names:
        put(store, "in/%s_0.jpg" % name[:-4], read_bytes(join(images, name)))
    done = run("--jobs", "2", store.url("in"), 360, env=store_env(server.endpoint))
    assert (done.returncode, done.stderr) == (0, "")
    assert store.objects("in") == dict(("%s_0_0.jpg" % name[:-4], read_bytes(join(images, name)))
                                       for name in names)


@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_hand_over_onto_other_bytes_is_refused_naming_both(tmp_dir, server, store, mode):
    images = write_images(join(tmp_dir, "in"), ["p.png"])
    store.upload(images, "in")
    put(store, "in/p_0.jpg", b"other bytes")
    done = run(*(MODES[mode] + [store.url("in"), 90]), env=store_env(server.endpoint))
    assert done.returncode == 1
    entries, last = failure(done.stderr)
    assert entries == ['File "swivel", line 63, in init swivel']
    assert last == "FileExistsError: [Errno 17] File exists: %r -> %r" % (
        store.url("in/p.png"), store.url("in/p_0.jpg"))
    assert store.objects("in") == {"p.png": read_bytes(join(images, "p.png")),
                                   "p_0.jpg": b"other bytes"}


@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_sub_prefix_in_place_with_a_full_turn_is_handed_over_as_a_directory_is(
        tmp_dir, server, store, mode):
    local = join(tmp_dir, "local")
    write_images(local, ["p.png"])
    write_images(join(local, "sub"), ["a.png", "b.png"])
    for key in ("p.png", "sub/a.png", "sub/b.png"):
        put(store, "in/" + key, read_bytes(join(local, key)))
    expected = run(local, 360)
    got = run(*(MODES[mode] + [store.url("in"), 360]), env=store_env(server.endpoint))
    assert (got.returncode, got.stdout, got.stderr) == (0, expected.stdout, "")
    keys = sorted(store.client.list_objects_v2(Bucket=store.bucket, Prefix="in/")["Contents"],
                  key=lambda entry: entry["Key"])
    assert [entry["Key"] for entry in keys] == [
        "in/p_0.jpg", "in/sub_0.jpg/a.png", "in/sub_0.jpg/b.png"]
    assert sorted(os.listdir(join(local, "sub_0.jpg"))) == ["a.png", "b.png"]
