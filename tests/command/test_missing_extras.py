"""What needs an extra of the package (`--scheduler`: dask; an s3:// URL: s3), where its library
cannot be imported: one line that names the extra, status 2 as a wrong command line, nothing
made."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from support.files import write_images, write_text
from support.hosts import PY2
from support.processes import run

join = os.path.join


# On 2.7, where no extra brings a store's client, a URL is the store's to refuse.
S3 = pytest.mark.py3_only(reason="the s3 extra")


@pytest.mark.parametrize("hidden, arguments, said", [
    ("distributed", ["--scheduler", "tcp://127.0.0.1:8786", "{in}", "{out}", "90"],
     'swivel: --scheduler needs the dask extra: pip install "swivel[dask]"%s\n'
     % (" (Python 3.9 or later)" if PY2 else "")),
    pytest.param("s3fs", ["{in}", "s3://bucket/copies", "90"],
                 'swivel: s3:// needs the s3 extra: pip install "swivel[s3]"\n', marks=S3),
    pytest.param("s3fs", ["--masks", "s3://bucket/masks", "{in}", "{out}", "90"],
                 'swivel: s3:// needs the s3 extra: pip install "swivel[s3]"\n', marks=S3),
], ids=["dask", "s3 folder", "s3 masks"])
def test_a_missing_extra_is_one_line_and_a_usage_error(tmp_dir, hidden, arguments, said):
    stubs = join(tmp_dir, "stubs")
    os.mkdir(stubs)
    write_text(join(stubs, hidden + ".py"), "raise ImportError('No module named %s')\n" % hidden)
    images = write_images(join(tmp_dir, "in"), ["cat.png"])
    out = join(tmp_dir, "out")
    given = [argument.format(**{"in": images, "out": out}) for argument in arguments]
    process = run(*given, env=dict(os.environ, PYTHONPATH=stubs))
    assert (process.returncode, process.stdout, process.stderr) == (2, "", said)
    assert not os.path.exists(out)
    assert os.listdir(images) == ["cat.png"]
