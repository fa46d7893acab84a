# -*- coding: utf-8 -*-
"""IN_DIR and OUT_DIR as object-store URLs, against moto's S3 server on loopback: every mode
writes what the one-process run writes on a local copy, in place the inputs are handed over
whole, the store's refusals end the run at the statement that met them with its own reason,
a server that goes away mid-run leaves every input whole, and a cluster's workers read the
store themselves."""

from __future__ import absolute_import, division, print_function

import os
import socket
import threading

import pytest

from support.cluster import Cluster
from support.object_store import KEYS, running_server, store_env
from support.files import write_images, write_text
from support.hosts import PY2
from support.processes import failure, free_port, run, RunningCommand

join = os.path.join

# Names the store's URLs and requests must quote, in one listing with a plain one.
NAMES = ["plain.png", "with space.png", "100% done.jpg", u"grüße.png"]


def local_files(directory):
    found = {}
    for name in os.listdir(directory):
        with open(join(directory, name), "rb") as source:
            found[name] = source.read()
    return found


def in_listing_order(stdout, local_order, store_order):
    """The local run's progress lines as the run over the store's listing order prints them:
    each entry's lines, in that order, under its position there."""
    blocks = {}
    for line in stdout.splitlines():
        position, text = line.split(" ", 1)
        blocks.setdefault(int(position.split("/")[0]), []).append(text)
    count = len(store_order)
    lines = []
    for index, name in enumerate(store_order):
        for text in blocks.get(local_order.index(name) + 1, []):
            lines.append("%d/%d %s" % (index + 1, count, text))
    return "".join(line + "\n" for line in lines)


# Workers that must find every object themselves: the command fails its run if it reads an
# input or packs bytes for a task.
COMMAND_SENDS_NAMES_ONLY = """
from _swivel_command import cluster, store
def _refuse(*arguments):
    raise AssertionError("the command read an input for the workers: %r" % (arguments,))
store.read_bytes = _refuse
cluster._read_payload = _refuse
_packed = cluster._pack_task
def _pack_task(batch, payloads, *rest):
    assert payloads is None, "the command sent bytes"
    return _packed(batch, payloads, *rest)
cluster._pack_task = _pack_task
"""


@pytest.fixture(scope="module")
def store_cluster(tmpdir_factory, server):
    pytest.importorskip("distributed")
    started = Cluster(join(str(tmpdir_factory.mktemp("store-dask")), "cluster"), 2,
                      env=store_env(server.endpoint))
    yield started
    started.close()


def mode_options(mode, request, tmp_dir, env):
    if mode == "one process":
        return []
    if mode == "jobs":
        return ["--jobs", "2"]
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "sitecustomize.py"), COMMAND_SENDS_NAMES_ONLY)
    env["PYTHONPATH"] = shim
    return ["--scheduler", request.getfixturevalue("store_cluster").address]


# (IN_DIR in the store, OUT_DIR in the store, in place)
LAYOUTS = {
    "store to store": (True, True, False),
    "in place": (True, True, True),
    "store to local": (True, False, False),
    "local to store": (False, True, False),
}


@pytest.mark.parametrize("mode", ["one process", "jobs", "dask"])
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_every_mode_writes_what_the_local_run_writes(tmp_dir, request, server, store, mode,
                                                     layout):
    in_store, out_store, in_place = LAYOUTS[layout]
    names = [name if not PY2 else name.encode("utf-8") for name in NAMES]
    images = write_images(join(tmp_dir, "images"), names, size=(36, 52))
    copy = write_images(join(tmp_dir, "copy"), names, size=(36, 52))
    store.upload(images, "in")
    local_out = join(tmp_dir, "local-out")
    local_order = os.listdir(copy)
    order = store.order("in") if in_store else os.listdir(images)
    reference = run(*([copy, 90] if in_place else [copy, join(tmp_dir, "one"), 90]))
    assert reference.returncode == 0, reference.stderr
    expected_files = local_files(copy if in_place else join(tmp_dir, "one"))

    env = store_env(server.endpoint)
    options = mode_options(mode, request, tmp_dir, env)
    in_dir = store.url("in") if in_store else images
    out_dir = store.url("out") if out_store else local_out
    got = run(*(options + ([in_dir, 90] if in_place else [in_dir, out_dir, 90])), env=env)

    assert (got.returncode, got.stderr) == (0, "")
    assert got.stdout == in_listing_order(reference.stdout, local_order, order)
    written = store.objects("in" if in_place else "out") if out_store else local_files(local_out)
    # The same names and, for every output, the bytes cv2.imwrite wrote locally.
    assert written == expected_files
    if not in_place and in_store:
        assert store.objects("in") == local_files(images)


@pytest.mark.parametrize("mode", ["one process", "jobs", "dask"])
@pytest.mark.parametrize("layout", ["store to store", "in place"])
def test_the_copy_options_write_in_a_store_what_they_write_on_disk(tmp_dir, request, server,
                                                                  store, mode, layout):
    in_place = LAYOUTS[layout][2]
    copy_options = ["--random", "2", "--range", "-9:9", "--fit", "inside", "--border", "reflect",
                    "--format", "png"]
    names = [name if not PY2 else name.encode("utf-8") for name in NAMES]
    images = write_images(join(tmp_dir, "images"), names, size=(36, 52))
    copy = write_images(join(tmp_dir, "copy"), names, size=(36, 52))
    store.upload(images, "in")
    local_order, order = os.listdir(copy), store.order("in")
    reference = run(*(copy_options + ([copy] if in_place else [copy, join(tmp_dir, "one")])))
    assert reference.returncode == 0, reference.stderr
    env = store_env(server.endpoint)
    options = mode_options(mode, request, tmp_dir, env)
    got = run(*(options + copy_options +
                ([store.url("in")] if in_place else [store.url("in"), store.url("out")])),
              env=env)
    assert (got.returncode, got.stderr) == (0, "")
    assert got.stdout == in_listing_order(reference.stdout, local_order, order)
    assert store.objects("in" if in_place else "out") == local_files(
        copy if in_place else join(tmp_dir, "one"))


@pytest.mark.parametrize("mode", ["one process", "jobs"])
def test_a_hand_over_that_would_replace_an_object_is_refused_before_anything_is_written(
        tmp_dir, server, store, mode):
    images = write_images(join(tmp_dir, "images"), ["a.png", "b.png", "a_0.jpg"])
    store.upload(images, "in")
    before = store.objects("in")
    got = run(*(["--jobs", "2"] if mode == "jobs" else []) + [store.url("in"), 90],
              env=store_env(server.endpoint))
    assert got.returncode == 1
    entries, last = failure(got.stderr)
    assert entries == ['File "swivel", line 63, in init swivel']
    assert last == "FileExistsError: [Errno 17] File exists: '{0}/a.png' -> '{0}/a_0.jpg'".format(
        store.url("in"))
    assert store.objects("in") == before


@pytest.fixture(scope="module")
def checking_server():
    for started in running_server(checking=True):
        yield started


@pytest.mark.parametrize("case", ["missing bucket", "missing output bucket", "missing prefix",
                                  "refused key", "unreachable endpoint"])
@pytest.mark.parametrize("mode", ["one process", "jobs"])
def test_a_store_that_refuses_ends_the_run_with_its_reason_and_makes_nothing(
        tmp_dir, request, server, store, case, mode):
    images = write_images(join(tmp_dir, "images"), ["a.png"])
    store.upload(images, "in")
    endpoint = server.endpoint
    in_dir, out_dir = store.url("in"), join(tmp_dir, "out")
    if case == "missing bucket":
        in_dir = "s3://no-such-bucket/in"
        line, last = 53, ("FileNotFoundError: [Errno 2] The specified bucket does not exist: "
                          "'%s'" % in_dir)
    elif case == "missing output bucket":
        out_dir = "s3://no-such-bucket/out"
        line, last = 51, ("FileNotFoundError: [Errno 2] No such bucket in the store: '%s'"
                          % out_dir)
    elif case == "missing prefix":
        in_dir = store.url("nothing")
        line, last = 53, "FileNotFoundError: [Errno 2] No such file or directory: '%s'" % in_dir
    elif case == "refused key":
        endpoint = request.getfixturevalue("checking_server").endpoint
        line, last = 53, ("PermissionError: [Errno 13] The AWS Access Key Id you provided does "
                          "not exist in our records.: '%s'" % in_dir)
    else:
        endpoint = "http://127.0.0.1:%d" % free_port()
        line, last = 53, None
    got = run(*(["--jobs", "2"] if mode == "jobs" else []) + [in_dir, out_dir, 90],
              env=store_env(endpoint), timeout=60)
    assert got.returncode == 1 and got.stdout == ""
    entries, got_last = failure(got.stderr)
    assert entries[0] == 'File "swivel", line %d, in init swivel' % line
    if last is None:
        assert got_last.startswith("_swivel_command.store.StoreError: [Errno 5] "
                                   "EndpointConnectionError: Could not connect")
        assert got_last.endswith(": '%s'" % in_dir)
    else:
        assert got_last == last
    assert KEYS["AWS_SECRET_ACCESS_KEY"] not in got.stderr
    assert KEYS["AWS_ACCESS_KEY_ID"] not in got.stderr
    assert not os.path.exists(join(tmp_dir, "out"))
    assert store.objects("in") == local_files(images)


def make_entry(store, tmp_dir, kind):
    """An entry of `kind` named `b` (or `b.png`), in the store's prefix `in` and in a local
    directory, which it returns."""
    local = join(tmp_dir, "local")
    os.makedirs(local)
    if kind == "sub-prefix":
        os.makedirs(join(local, "b"))
        write_images(join(local, "b"), ["inner.png"])
        store.client.upload_file(join(local, "b", "inner.png"), store.bucket, "in/b/inner.png")
        return local
    data = b"not an image" if kind == "no image" else b""
    with open(join(local, "b.png"), "wb") as target:
        target.write(data)
    store.client.put_object(Bucket=store.bucket, Key="in/b.png", Body=data)
    return local


@pytest.mark.parametrize("mode", ["one process", "jobs"])
@pytest.mark.parametrize("kind", ["no image", "empty", "sub-prefix"])
def test_an_entry_that_is_no_image_ends_the_run_as_it_does_on_disk(tmp_dir, server, store,
                                                                    kind, mode):
    local = make_entry(store, tmp_dir, kind)
    options = ["--jobs", "2"] if mode == "jobs" else []
    expected = run(*(options + [local, join(tmp_dir, "one"), 90]))
    got = run(*(options + [store.url("in"), store.url("out"), 90]),
              env=store_env(server.endpoint))
    assert expected.returncode == got.returncode == 1
    assert got.stdout == expected.stdout == ""
    assert failure(got.stderr) == failure(expected.stderr) == (
        ['File "swivel", line 70, in init swivel'],
        "ValueError: need more than 0 values to unpack")
    assert store.objects("out") == {}


class Relay(object):
    """A TCP relay from a loopback port to the server, which the test can cut: the endpoint
    then refuses connections, and every connection in flight is closed, as when the server
    stops in the middle of a run."""

    def __init__(self, port):
        self.upstream = port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.endpoint = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.connections = []
        self.lock = threading.Lock()
        self.cut_off = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except (IOError, OSError):
                return
            server = socket.create_connection(("127.0.0.1", self.upstream))
            with self.lock:
                if self.cut_off:
                    client.close()
                    server.close()
                    return
                self.connections += [client, server]
            for source, target in ((client, server), (server, client)):
                threading.Thread(target=self.pump, args=(source, target), daemon=True).start()

    def pump(self, source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except (IOError, OSError):
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except (IOError, OSError):
                pass

    def cut(self):
        with self.lock:
            self.cut_off = True
            self.listener.close()
            for connection in self.connections:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except (IOError, OSError):
                    pass
                connection.close()


@pytest.mark.parametrize("mode, in_place", [("one process", False), ("one process", True),
                                            ("jobs", True)])
def test_a_server_gone_in_the_middle_of_a_run_ends_it_with_every_input_whole(
        tmp_dir, server, store, mode, in_place):
    names = ["p%d.png" % k for k in range(6)]
    images = write_images(join(tmp_dir, "images"), names, size=(120, 160))
    store.upload(images, "in")
    originals = local_files(images)
    relay = Relay(server.port)
    out = [] if in_place else [store.url("out")]
    running = StoreCommand((["--jobs", "2"] if mode == "jobs" else []) +
                           [store.url("in")] + out + [2], store_env(relay.endpoint))
    running.read_lines(20)
    relay.cut()
    status = running.finish()
    assert status == 1
    assert len(running.lines) < len(names) * 180
    entries, last = failure(running.stderr)
    # The statement that met the gone server: a read, a hand-over or a write.
    assert entries[0] in ['File "swivel", line %d, in init swivel' % line for line in (58, 63, 80)]
    # botocore's words (a refused connection, or one closed under a request), with the URL.
    assert last.startswith("_swivel_command.store.StoreError: [Errno 5] ")
    assert ": 's3://%s/" % store.bucket in last
    left = store.objects("in")
    for name, data in originals.items():
        handed_over = os.path.splitext(name)[0] + "_0.jpg"
        assert left.get(name) == data or (in_place and left.get(handed_over) == data), name


class StoreCommand(RunningCommand):
    """RunningCommand with an environment of its own."""

    def __init__(self, arguments, env):
        RunningCommand.__init__(self, arguments, env)


def test_the_storage_option_send_is_refused_for_a_url(tmp_dir, server, store, store_cluster):
    images = write_images(join(tmp_dir, "images"), ["a.png"])
    store.upload(images, "in")
    got = run("--scheduler", store_cluster.address, "--storage", "send", store.url("in"),
              store.url("out"), 90, env=store_env(server.endpoint))
    assert got.returncode == 1 and got.stdout == ""
    assert got.stderr == ("swivel: error: --storage send takes local directories only; the "
                          "cluster's workers read and write a store's URL themselves\n")
    assert store.objects("out") == {}


NO_FSSPEC = "import sys\nsys.modules['fsspec'] = None\n"


@pytest.mark.parametrize("which", ["input", "output"])
def test_without_the_store_libraries_a_url_says_what_to_install(tmp_dir, which):
    images = write_images(join(tmp_dir, "images"), ["a.png"])
    shim = join(tmp_dir, "shim")
    os.makedirs(shim)
    write_text(join(shim, "sitecustomize.py"), NO_FSSPEC)
    url = "s3://bucket/" + which
    arguments = [url, join(tmp_dir, "out"), 90] if which == "input" else [images, url, 90]
    got = run(*arguments, cwd=tmp_dir, env=dict(os.environ, PYTHONPATH=shim))
    if not PY2:
        # Said by the command line, before the run, as a wrong command line is.
        assert (got.returncode, got.stdout, got.stderr) == (
            2, "", 'swivel: s3:// needs the s3 extra: pip install "swivel[s3]"\n')
    else:
        assert got.returncode == 1 and got.stdout == ""
        entries, last = failure(got.stderr)
        assert entries == ['File "swivel", line %d, in init swivel'
                           % (53 if which == "input" else 50)]
        assert last == ("ImportError: %s: object-store URLs need fsspec and its clients, which "
                        "do not run on Python 2.7; run swivel on Python 3.9 or later" % url)
    # Nothing made: no local folder of the URL's spelling, no output directory.
    assert sorted(os.listdir(tmp_dir)) == ["images", "shim"]


def _without_s3_client():
    """Whether this 3.x host lacks the s3 extra, whose absence the command line says first."""
    if PY2:
        return False
    try:
        import fsspec
        fsspec.get_filesystem_class("s3")
    except ImportError:
        return True
    return False


def test_a_secret_in_the_url_is_refused_without_being_shown(tmp_dir):
    got = run("s3://someone:hunter2secret@bucket/in", join(tmp_dir, "out"), 90, cwd=tmp_dir)
    if _without_s3_client():
        assert (got.returncode, got.stdout, got.stderr) == (
            2, "", 'swivel: s3:// needs the s3 extra: pip install "swivel[s3]"\n')
        assert os.listdir(tmp_dir) == []
        return
    assert got.returncode == 1
    assert "hunter2secret" not in got.stderr
    entries, last = failure(got.stderr)
    assert entries == ['File "swivel", line 53, in init swivel']
    assert last.startswith(("ValueError: s3://***@bucket/in: credentials do not go into the URL",
                            "ImportError: s3://***@bucket/in: object-store URLs need fsspec"))
    assert os.listdir(tmp_dir) == []
