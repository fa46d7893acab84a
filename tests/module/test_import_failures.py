"""Failed imports: the exception, the module's traceback entry and the names already bound."""

from __future__ import absolute_import, division, print_function

import sys

import pytest

from support.hosts import HOST
from support.processes import BUILTINS_IMPORT, IMPORT_PROBE, run_python_json

EARLY = sorted(["cv2", "math", "np", "os", "sys", "shutil"])

NONE_IN_MODULES, HALTED = HOST["import of a module set to None"]

# A cv2 that removes __import__ while it loads: the next statement finds none.
CV2_WITHOUT_IMPORT = BUILTINS_IMPORT + "del builtins.__import__\n"


@pytest.mark.parametrize(
    "setup, exception, message, line, bound",
    [
        ("sys.modules['boxfit'] = None", NONE_IN_MODULES, HALTED.format("boxfit"), 9, EARLY),
        ("import types; sys.modules['trimmer'] = types.ModuleType('trimmer')", "ImportError",
         "cannot import name crop_rect_center", 10, sorted(EARLY + ["resize"])),
        # NumPy 1.16, the last for 2.7, needs shutil itself: it is loaded before.
        ("import cv2, numpy; sys.modules['shutil'] = None", NONE_IN_MODULES,
         HALTED.format("shutil"), 8,
         sorted(["cv2", "math", "np", "os", "sys"])),
        pytest.param("del builtins.range", "NameError", "name 'range' is not defined", 55, [],
                     marks=pytest.mark.skipif(sys.version_info >= (3, 15), reason=(
                         "3.15's import system calls range() itself before a module runs"))),
        ("import os, tempfile; d = tempfile.mkdtemp(); "
         "open(os.path.join(d, 'cv2.py'), 'w').write({!r}); "
         "sys.path.insert(0, d)".format(CV2_WITHOUT_IMPORT), "AttributeError",
         HOST["missing module attribute"].format("__import__"), 4, ["cv2"]),
        # The import machinery asks the module for `__path__`, which a module-level
        # __getattr__ answers only on 3.7 and later.
        pytest.param("import boxfit; boxfit.__getattr__ = lambda name: 1 / 0",
                     "ZeroDivisionError", HOST["integer division by zero"], 9, EARLY,
                     marks=pytest.mark.py3_only(reason="module-level __getattr__")),
    ],
    ids=["no-boxfit", "trimmer-without-crop", "no-shutil", "no-range", "no-import", "raising"],
)
def test_failed_import_reports_the_failing_statement(setup, exception, message, line, bound):
    report = run_python_json(IMPORT_PROBE + "\nimport sys\n" + setup +
                             "\nreport_import_failure()\n")
    assert report["type"] == exception
    assert report["message"] == message
    assert report["lines"] == [line]
    assert report["bound"] == bound
    assert report["in_modules"] is False


def test_a_failed_import_can_be_tried_again():
    report = run_python_json(IMPORT_PROBE + """
import sys
sys.modules['boxfit'] = None
report_import_failure()
del sys.modules['boxfit']
import swivel, numpy
image = swivel.rotate_image(numpy.zeros((480, 640, 3), numpy.uint8), 30)
print(json.dumps({"shape": image.shape, "test": swivel.__test__,
                  "resize": swivel.resize.__module__}))
""")
    assert report == {"shape": [736, 795, 3], "test": {}, "resize": "boxfit"}


def test_failing_main_program_test_records_line_40_and_keeps_rotate_image():
    report = run_python_json(IMPORT_PROBE + """
class Name(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        raise LookupError("no comparison")
real_import = builtins.__import__
def spoiling_import(name, globals=None, *args):
    if name == "trimmer":
        globals["__name__"] = Name("spoiled")
    return real_import(name, globals, *args)
builtins.__import__ = spoiling_import
report_import_failure()
""")
    assert (report["type"], report["message"], report["lines"]) == ("LookupError",
                                                                    "no comparison", [40])
    assert "rotate_image" in report["bound"] and "__test__" not in report["bound"]


@pytest.mark.parametrize(
    "registered, message",
    [
        ("42", "shared type _swivel_runtime_1.function is not a type object"),
        ("type('function', (), {})", "shared type _swivel_runtime_1.function has the wrong "
                                     "instance size"),
    ],
)
def test_shared_type_registry_refuses_an_incompatible_entry(registered, message):
    report = run_python_json(IMPORT_PROBE + """
import sys, types
registry = types.ModuleType('_swivel_runtime_1')
registry.function = {}
sys.modules['_swivel_runtime_1'] = registry
report_import_failure()
""".format(registered))
    assert report["type"] == "TypeError"
    assert report["message"].startswith(message)
    assert report["lines"] == []


def test_two_imports_share_one_registered_function_type():
    report = run_python_json("""
import json, sys
import swivel
if sys.version_info[0] >= 3:
    import importlib.util
    spec = importlib.util.spec_from_file_location("swivel", swivel.__file__)
registry = sys.modules["_swivel_runtime_1"]
print(json.dumps({"same": type(swivel.rotate_image) is registry.function,
                  "name": registry.function.__name__}))
""")
    assert report == {"same": True, "name": "function"}
