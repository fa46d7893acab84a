"""The suites' set-up: the interrupt taken back, the markers, and the fixtures every folder uses.
Helpers live in the package `support`, which this file's folder on the path makes importable
(pytest puts a conftest's folder there); no test imports this file."""

from __future__ import absolute_import, division, print_function

import os
import shutil
import signal
import tempfile

import pytest

from support.cluster import Cluster
from support.hosts import PY2
from support.object_store import running_server, Store

# A shell without job control starts background jobs, a CI run among them, with SIGINT
# ignored, and `nohup` (as a CI runner may be) starts them with SIGHUP ignored; a child
# inherits an ignored signal through exec, and the command rightly keeps running under one.
# The suite takes both back, so that the commands it signals get them as from a terminal (a
# caught signal is the default again after exec); the suite itself still outlives a hangup, as
# `nohup` meant. Not a preexec_fn in the child: that runs Python between fork and exec, where a
# lock that another thread of the suite held at the fork (a watchdog's) hangs it.
def _outlive_hangup(signum, frame):
    pass


if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
if signal.getsignal(signal.SIGHUP) == signal.SIG_IGN:
    signal.signal(signal.SIGHUP, _outlive_hangup)


# Every run of the command records itself for a later --resume in the user's state folder: the
# suite's runs record into a folder of the suite's own, removed at its end.
_STATE_FOLDER = None


def pytest_configure(config):
    global _STATE_FOLDER
    if "SWIVEL_STATE_DIR" not in os.environ:
        _STATE_FOLDER = tempfile.mkdtemp(prefix="swivel-state-")
        os.environ["SWIVEL_STATE_DIR"] = _STATE_FOLDER
    config.addinivalue_line(
        "markers", "py3_only(reason): needs a facility that a 2.7 host lacks; skipped there")


def pytest_unconfigure(config):
    if _STATE_FOLDER is not None:
        shutil.rmtree(_STATE_FOLDER, ignore_errors=True)


def pytest_collection_modifyitems(config, items):
    if not PY2:
        return
    for item in items:
        marker = item.get_closest_marker("py3_only")
        if marker is not None:
            reason = marker.kwargs.get("reason") or (marker.args[0] if marker.args else
                                                     "a Python 3 host facility")
            item.add_marker(pytest.mark.skip(reason="Python 3 only: " + reason))


@pytest.fixture
def tmp_dir(tmpdir):
    """This test's own empty directory, as a plain string path."""
    return str(tmpdir)


@pytest.fixture
def swivel():
    import swivel as module
    return module


@pytest.fixture(scope="session")
def server():
    """moto's S3 server on loopback, one for the whole suite; skips where it cannot run."""
    for started in running_server():
        yield started


@pytest.fixture
def store(server):
    """A bucket of this test's own on `server`."""
    return Store(server.endpoint)


@pytest.fixture(scope="session")
def cluster(tmpdir_factory):
    """A Dask cluster of two single-threaded workers that see this machine's files, one for
    the whole suite; a suite that needs workers of another kind makes its own."""
    pytest.importorskip("distributed")
    started = Cluster(os.path.join(str(tmpdir_factory.mktemp("dask")), "cluster"), 2)
    yield started
    started.close()
