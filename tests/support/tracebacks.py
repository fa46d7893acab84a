"""Traceback entries, read as the module records them."""

from __future__ import absolute_import, division, print_function


def entries(traceback):
    """The (function name, file name, line) of every entry of a traceback, outermost first."""
    found = []
    while traceback is not None:
        code = traceback.tb_frame.f_code
        found.append((code.co_name, code.co_filename, traceback.tb_lineno))
        traceback = traceback.tb_next
    return found


def module_entries(caught, function_name):
    """The entries that the module recorded under `function_name` in the traceback of
    `caught`, a `pytest.raises` result (2.7 exceptions carry no traceback of their own)."""
    return [entry for entry in entries(caught.tb) if entry[0] == function_name]
