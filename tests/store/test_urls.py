"""The rule that tells a store's URL from a local path: the package's (`_swivel_command.urls`),
which the statements' own (driver/store.cpp) must follow case for case, and the package
importable where the built extension is not."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from _swivel_command.urls import is_url
from support.files import write_text
from support.processes import run_python_json

URL_CASES = [
    ("s3://bucket/prefix", True),
    ("gcs://bucket", True),
    ("git+https://host/x", True),
    ("a.b-c://x", True),
    (b"s3://bucket", True),
    ("c://x", False),  # a one-letter scheme is a drive, as fsspec takes it
    ("1s://x", False),
    ("s_3://x", False),
    ("s3:/x", False),
    ("images/s3://x", False),
    ("", False),
    ("s3://x\0y", False),
    (None, False),
    (3, False),
]


@pytest.mark.parametrize("path, expected", URL_CASES, ids=[repr(p) for p, _ in URL_CASES])
def test_the_statements_follow_the_packages_rule(swivel, path, expected):
    import _swivel_engine
    assert is_url(path) is expected
    assert _swivel_engine.is_url(path) is expected


# Makes the built extension fail to import, as where it was never built.
NO_EXTENSION = """
import sys
class _Refused(object):
    def find_module(self, name, path=None):
        return self if name in ("_swivel_engine", "swivel") else None
    def load_module(self, name):
        raise ImportError("No module named " + name)
    def find_spec(self, name, path=None, target=None):
        if name in ("_swivel_engine", "swivel"):
            raise ImportError("No module named " + name)
sys.meta_path.insert(0, _Refused())
"""

IMPORT_ALL = """
import json, os, pkgutil, importlib
import _swivel_command
names = sorted(name for _, name, _ in pkgutil.iter_modules(_swivel_command.__path__))
for name in names:
    importlib.import_module("_swivel_command." + name)
try:
    import _swivel_engine
    engine = True
except ImportError:
    engine = False
from _swivel_command.urls import is_url
print(json.dumps({"modules": names, "engine": engine, "url": is_url("s3://b/p")}))
"""


def test_the_package_imports_without_the_built_extension(tmp_dir):
    site = os.path.join(tmp_dir, "site")
    os.mkdir(site)
    write_text(os.path.join(site, "sitecustomize.py"), NO_EXTENSION)
    seen = run_python_json(IMPORT_ALL, env={"PYTHONPATH": site})
    assert seen["engine"] is False and seen["url"] is True
    assert {"command_line", "scheduling", "store", "transport", "urls"} <= set(seen["modules"])
