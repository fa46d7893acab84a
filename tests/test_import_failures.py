"""Failed imports: the exception, the module's traceback entry and the names already bound."""

import pytest

from conftest import IMPORT_PROBE, run_python_json

EARLY = sorted(["cv2", "math", "np", "os", "sys", "shutil"])


@pytest.mark.parametrize(
    "setup, exception, message, line, bound",
    [
        ("sys.modules['boxfit'] = None", "ModuleNotFoundError",
         "import of boxfit halted; None in sys.modules", 9, EARLY),
        ("import types; sys.modules['trimmer'] = types.ModuleType('trimmer')", "ImportError",
         "cannot import name crop_rect_center", 10, sorted(EARLY + ["resize"])),
        ("sys.modules['shutil'] = None", "ModuleNotFoundError",
         "import of shutil halted; None in sys.modules", 8, sorted(["cv2", "math", "np", "os", "sys"])),
        ("import builtins; del builtins.range", "NameError", "name 'range' is not defined", 55,
         []),
        # A cv2 that removes __import__ while it loads: the next statement finds none.
        ("import os, tempfile; d = tempfile.mkdtemp(); "
         "open(os.path.join(d, 'cv2.py'), 'w').write('import builtins\\ndel builtins.__import__'); "
         "sys.path.insert(0, d)", "AttributeError",
         "module 'builtins' has no attribute '__import__'", 4, ["cv2"]),
        ("import boxfit; boxfit.__getattr__ = lambda name: 1 / 0", "ZeroDivisionError",
         "division by zero", 9, EARLY),
    ],
    ids=["no-boxfit", "trimmer-without-crop", "no-shutil", "no-range", "no-import", "raising"],
)
def test_failed_import_reports_the_failing_statement(setup, exception, message, line, bound):
    report = run_python_json(IMPORT_PROBE + f"\nimport sys\n{setup}\nreport_import_failure()\n")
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
import builtins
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
    report = run_python_json(IMPORT_PROBE + f"""
import sys, types
registry = types.ModuleType('_swivel_runtime_1')
registry.function = {registered}
sys.modules['_swivel_runtime_1'] = registry
report_import_failure()
""")
    assert report["type"] == "TypeError"
    assert report["message"].startswith(message)
    assert report["lines"] == []


def test_two_imports_share_one_registered_function_type():
    report = run_python_json("""
import importlib.util, json, sys
import swivel
spec = importlib.util.spec_from_file_location("swivel", swivel.__file__)
registry = sys.modules["_swivel_runtime_1"]
print(json.dumps({"same": type(swivel.rotate_image) is registry.function,
                  "name": registry.function.__name__}))
""")
    assert report == {"same": True, "name": "function"}
