"""The functions of `_swivel_command` that the C++ calls by name, read from the C++ sources:
each exists, so that a renamed one fails here rather than in the one suite that reaches it
(a store's URL, a cluster)."""

from __future__ import absolute_import, division, print_function

import importlib
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE_FOLDERS = ("driver", "launcher", "module")

_STRING = r'"([A-Za-z_][A-Za-z_0-9.]*)"'
# Each form of call that names a function of the package, with the module it reaches; a
# module of None is named by the call itself.
CALL_FORMS = (
    (re.compile(r"call_command_(?:module|step)\(\s*%s,\s*%s" % (_STRING, _STRING)), None),
    (re.compile(r"call_function\(\s*\"_swivel_command\.(\w+)\",\s*%s" % _STRING), None),
    (re.compile(r"call_masks\(\s*%s" % _STRING), "masks"),
    (re.compile(r"call_labels\(\s*%s" % _STRING), "labels"),
    (re.compile(r"call_writer\(\s*\w+,\s*%s" % _STRING), "shards.ShardWriter"),
    (re.compile(r"call_store\(\s*%s" % _STRING), "store"),
)
# The --progress bar's calls of its `progress.Meter` (driver/progress.cpp): `call("copied", ...)`,
# or either name of `call(skipped ? "entry_skipped" : "entry_done", ...)`.
METER = re.compile(r"(?<![\w:.>])call\(\s*(?:\w+\s*\?\s*)?%s(?:\s*:\s*%s)?"
                   % (_STRING, _STRING))
METER_SOURCE = os.path.join("driver", "progress.cpp")
# A module imported by name, then a function taken from it within the same few lines.
IMPORTED = re.compile(r"import_top_level\(\s*\"_swivel_command\.(\w+)\"\s*\)")
TAKEN = re.compile(r"PyObject_GetAttrString\(\s*\w+\.ptr\(\),\s*%s" % _STRING)


def _sources():
    for folder in SOURCE_FOLDERS:
        for directory, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(directory, name)
                    with open(path) as source:
                        yield os.path.relpath(path, ROOT), source.read()


def called_by_name():
    """(source file, module, name) of every call of the package by name in the C++."""
    found = set()
    for path, text in _sources():
        for form, module in CALL_FORMS:
            for match in form.finditer(text):
                if module is None:
                    found.add((path, match.group(1), match.group(2)))
                else:
                    found.add((path, module, match.group(1)))
        if path == METER_SOURCE:
            for match in METER.finditer(text):
                found.update((path, "progress.Meter", name) for name in match.groups() if name)
        for match in IMPORTED.finditer(text):
            window = text[match.end():match.end() + 400]
            taken = TAKEN.search(window)
            if taken is not None:
                found.add((path, match.group(1), taken.group(1)))
    return sorted(found)


CALLS = called_by_name()


@pytest.mark.skipif(not os.path.isdir(os.path.join(ROOT, "driver")),
                    reason="the C++ sources are not beside this copy of the suite")
def test_the_sources_are_read():
    # Without any, a change to the call forms would leave the test below checking nothing.
    assert {module for _, module, _ in CALLS} >= {"masks", "store", "progress", "progress.Meter"}


@pytest.mark.parametrize("path, module, name", CALLS,
                         ids=["%s.%s" % (module, name) for _, module, name in CALLS])
def test_every_function_the_cpp_calls_by_name_exists(path, module, name):
    module_name, _, class_name = module.partition(".")
    found = importlib.import_module("_swivel_command." + module_name)
    if class_name:
        found = getattr(found, class_name)
    assert callable(getattr(found, name, None)), \
        "%s calls _swivel_command.%s.%s, which does not exist" % (path, module, name)
