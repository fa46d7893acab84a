# -*- coding: utf-8 -*-
"""The run records that --resume reads, as a user meets them: a damaged or hostile record is
refused with one message, a record that is not the resumed run's is never used, a failure to
record is said once, the state folder stays bounded, and a folder that holds a recorded run's
copies is not copied again."""

from __future__ import absolute_import, division, print_function

import binascii
import json
import os
import time

import pytest

from support.files import host_text, makedirs, tree, write_images, write_text
from support.hosts import PY2
from support.processes import run

join = os.path.join


def state_env(tmp_dir, **extra):
    """An environment whose records go to a state folder of this test's own."""
    env = dict(os.environ, SWIVEL_STATE_DIR=join(tmp_dir, "state"))
    env.update(extra)
    return env


def only_record(tmp_dir):
    folder = join(tmp_dir, "state")
    names = [name for name in os.listdir(folder) if name.endswith(".json")]
    assert len(names) == 1, names
    return join(folder, names[0])


def recorded_run(tmp_dir):
    """A run of two inputs to an output directory, recorded; (env, argv, record's path)."""
    images = write_images(join(tmp_dir, "in"), [host_text("a.png"), host_text("b.png")],
                          size=(6, 8))
    env = state_env(tmp_dir)
    argv = [images, join(tmp_dir, "out"), "90"]
    assert run(*argv, env=env).returncode == 0
    return env, argv, only_record(tmp_dir)


def with_name(name):
    def damage(path):
        with open(path) as stream:
            content = json.load(stream)
        content["names"].append(binascii.hexlify(name).decode("ascii"))
        with open(path, "w") as stream:
            json.dump(content, stream)
    return damage


def replaced_by(data):
    def damage(path):
        with open(path, "wb") as stream:
            stream.write(data)
    return damage


def with_field(key, value):
    def damage(path):
        with open(path) as stream:
            content = json.load(stream)
        content[key] = value
        with open(path, "w") as stream:
            json.dump(content, stream)
    return damage


def fifo(path):
    os.remove(path)
    os.mkfifo(path)


def link_to(target):
    def damage(path):
        os.remove(path)
        os.symlink(target, path)
    return damage


@pytest.mark.parametrize("damage,reason", [
    # 2.7's decoder words a cut document its own way.
    (replaced_by(b'{"version": 1, "names": '),
     "No JSON object could be decoded" if PY2 else "Expecting value"),
    (replaced_by(b'{"version": 1}'), "KeyError: 'arguments'"),
    (replaced_by(b'[1, 2]'), "it holds no record"),
    (replaced_by(b'\xff\xfe'), "codec can't decode"),
    (with_field("names", ["zz"]), "Non-hexadecimal digit"),
    (with_field("in_dir", "2f746d70"), "it records other directories"),
    (with_name(b"../victim/keep.png"), "the name '../victim/keep.png' leaves IN_DIR"),
    (with_name(b"/etc/passwd"), "the name '/etc/passwd' leaves IN_DIR"),
    (fifo, "it is not a file"),
    (link_to("/dev/zero"), "it is a link, not a file"),
], ids=["cut JSON", "a field missing", "no object", "no UTF-8", "no hex", "other directories",
        "a name with ..",
        "an absolute name", "a FIFO", "a link to /dev/zero"])
def test_a_damaged_record_is_refused_with_one_message(tmp_dir, damage, reason):
    env, argv, path = recorded_run(tmp_dir)
    damage(path)
    before = tree(tmp_dir)
    refused = run(*(["--resume"] + argv), env=env, timeout=60)
    assert (refused.returncode, refused.stdout) == (1, "")
    last = refused.stderr.strip().splitlines()[-1]
    assert last.startswith("ValueError: refusing to resume: the record %s is damaged (" % path)
    assert last.endswith("); run again without --resume") and reason in last, last
    assert "Traceback" not in refused.stderr.replace("Traceback (most recent call last):", "", 1)
    assert tree(tmp_dir) == before


def test_a_resume_after_a_run_that_could_not_record_refuses_the_older_record(tmp_dir):
    env, argv, path = recorded_run(tmp_dir)
    write_images(join(tmp_dir, "in"), [host_text("c.png")], size=(6, 8))
    # A state folder that cannot be written: a path under a file.
    unwritable = state_env(tmp_dir, SWIVEL_STATE_DIR=join(path, "below-a-file"))
    again = run(*argv, env=unwritable)
    assert again.returncode == 0
    assert again.stderr.count("warning") == 1, again.stderr
    assert again.stderr.startswith("swivel: warning: could not record this run in ")
    assert "--resume cannot finish it" in again.stderr
    os.remove(join(tmp_dir, "out", "c_90.jpg"))
    refused = run(*(["--resume"] + argv), env=env)
    assert refused.returncode == 1
    assert refused.stderr.strip().splitlines()[-1] == (
        "ValueError: refusing to resume: %s holds inputs that the run recorded in %s did not "
        "list ('c.png' among them): that record is of an earlier run; run again without "
        "--resume" % (argv[0], path))
    assert not os.path.exists(join(tmp_dir, "out", "c_90.jpg"))


def test_a_relative_xdg_state_home_is_ignored(tmp_dir):
    images = write_images(join(tmp_dir, "data", "in"), [host_text("a.png")], size=(6, 8))
    env = dict(os.environ, XDG_STATE_HOME="state", HOME=join(tmp_dir, "home"))
    del env["SWIVEL_STATE_DIR"]
    assert run(images, join(tmp_dir, "out"), "90", cwd=join(tmp_dir, "data"),
               env=env).returncode == 0
    assert os.listdir(join(tmp_dir, "data")) == ["in"]
    assert len(os.listdir(join(tmp_dir, "home", ".local", "state", "swivel"))) == 1


def test_the_state_folder_keeps_the_newest_records_of_the_last_days(tmp_dir, monkeypatch):
    from _swivel_command import journal
    folder = join(tmp_dir, "state")
    makedirs(folder)
    now = time.time()
    ages = {"old.json": 31, "recent-1.json": 1, "recent-2.json": 2, "recent-3.json": 3,
            "kept.json": 40, "notes.txt": 90}
    for name, days in ages.items():
        write_text(join(folder, name), "{}")
        os.utime(join(folder, name), (now - days * 86400, now - days * 86400))
    monkeypatch.setattr(journal, "KEPT_RECORDS", 3)
    journal._prune(folder, join(folder, "kept.json"), now)
    # The run's own record, and the newest others up to the bound; what is no record stays.
    assert sorted(os.listdir(folder)) == ["kept.json", "notes.txt", "recent-1.json",
                                          "recent-2.json"]


def finished_in_place(tmp_dir):
    images = write_images(join(tmp_dir, "rr"), [host_text("a.png")], size=(6, 8))
    write_images(join(images, "b"), [host_text("im3.png")], size=(6, 8))
    env = state_env(tmp_dir)
    assert run("-r", images, "90", env=env).returncode == 0
    return images, env


def interrupted_in_place(tmp_dir):
    # As a killed run leaves the folder: an input handed over, some of its copies made.
    images, env = finished_in_place(tmp_dir)
    for name in ("a_180.jpg", "a_270.jpg", join("b", "im3_90.jpg"), join("b", "im3_180.jpg"),
                 join("b", "im3_270.jpg")):
        os.remove(join(images, name))
    os.rename(join(images, "b", "im3_0.jpg"), join(images, "b", "im3.png"))
    with open(only_record(tmp_dir)) as stream:
        content = json.load(stream)
    del content["finished"]
    with open(only_record(tmp_dir), "w") as stream:
        json.dump(content, stream)
    return images, env


@pytest.mark.parametrize("mode", [[], ["--jobs", "2"], ["--dry-run"]],
                         ids=["one process", "jobs", "dry run"])
@pytest.mark.parametrize("made,refusal", [
    (finished_in_place, "a finished run of swivel ('{}' among them, recorded in {}), which would "
                        "be copied again; move the copies out, or remove that record to take "
                        "them as inputs"),
    (interrupted_in_place, "an interrupted run of swivel ('{}' among them, recorded in {}), which "
                           "would be copied again; finish that run with --resume"),
], ids=["finished", "interrupted"])
def test_a_folder_holding_a_recorded_runs_copies_is_not_copied_again(tmp_dir, mode, made,
                                                                     refusal):
    images, env = made(tmp_dir)
    before = tree(images)
    refused = run(*(mode + ["-r", images, "90"]), env=env)
    assert (refused.returncode, refused.stdout) == (1, "")
    last = refused.stderr.strip().splitlines()[-1]
    copy = last.split("'")[1]
    assert copy in before and copy not in ("a.png", join("b", "im3.png"))
    assert last == "ValueError: refusing to work in place: %s holds the copies of %s" % (
        images, refusal.format(copy, only_record(tmp_dir)))
    assert tree(images) == before
    if made is interrupted_in_place and "--dry-run" not in mode:
        assert run(*(mode + ["--resume", "-r", images, "90"]), env=env).returncode == 0
        assert len(tree(images)) == 9  # the folder, two inputs, six copies


@pytest.mark.parametrize("first,second", [(["b"], ["-r", ""]), (["-r", ""], ["b"])],
                         ids=["-r above a folder's run", "a folder below a -r run"])
def test_a_run_in_place_over_a_finished_run_of_another_folder_of_its_tree_is_refused(
        tmp_dir, first, second):
    images = write_images(join(tmp_dir, "rr"), [host_text("a.png")], size=(6, 8))
    write_images(join(images, "b"), [host_text("im3.png")], size=(6, 8))
    env = state_env(tmp_dir)
    folder = lambda argv: argv[:-1] + [join(images, argv[-1]).rstrip(os.sep)]
    assert run(*(folder(first) + ["90"]), env=env).returncode == 0
    before = tree(images)
    refused = run(*(folder(second) + ["90"]), env=env)
    assert (refused.returncode, refused.stdout) == (1, "")
    assert refused.stderr.strip().splitlines()[-1].startswith(
        "ValueError: refusing to work in place: %s holds the copies of a finished run of "
        "swivel ('%s" % (folder(first)[-1], "im3_" if first == ["b"] else "b/im3_"))
    assert tree(images) == before
