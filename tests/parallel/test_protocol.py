"""The worker protocol at its boundary: the engine reads the fields of its named types by
position, and checks their names against the Python types once, before a worker's first
entry, so that a field reordered on one side is an error naming both sides."""

from __future__ import absolute_import, division, print_function

import pytest

from support.processes import run_python_json

# Redefines one protocol type with `fields`, then hands a worker's engine a batch.
FIRST_BATCH = """
import json, sys
from collections import namedtuple
from _swivel_command import protocol
from _swivel_command.settings import Settings
type_name, fields = sys.argv[1], sys.argv[2]
setattr(protocol, type_name, namedtuple(type_name, fields))
import _swivel_engine
try:
    _swivel_engine.run_entries(protocol.Batch(Settings(), [(0, "a.png")]))
    said = None
except TypeError as error:
    said = str(error)
print(json.dumps(said))
"""


@pytest.mark.parametrize("type_name, fields", [
    ("Line", "text statement out_name hand_over payload"),
    ("Result", "position lines ending"),
    ("Ending", "message"),
])
def test_a_field_moved_on_one_side_is_named_at_the_first_batch(type_name, fields):
    said = run_python_json(FIRST_BATCH, args=[type_name, fields])
    assert said is not None and said.startswith(
        "the worker protocol's %s has the fields (%s" % (type_name, repr(fields.split()[0])))
    assert "in _swivel_command.protocol, the engine reads (" in said

# The protocol as it is passes the check: every run through a transport shows it
# (test_transports).
