"""Runs the module's main-program mode inside a child interpreter, where a test can prepare
the standard output first and read the namespace afterwards.

    python driver_harness.py SCRIPT ARG...

SCRIPT is Python run before the module initializes (it may set `sys.stdout.softspace`, or
remove `sys.stdout`); the ARGs become `sys.argv[1:]`. The module's `__name__` is turned into
"__main__" while it imports its last sibling, just before its main-program test. The last line
printed to the standard error is a JSON report of the namespace or of the failure.
"""

from __future__ import absolute_import, print_function

import json
import sys

if sys.version_info[0] < 3:
    import __builtin__ as builtins
    PLAIN = (int, long, float, str, type(None), list, dict)  # noqa: F821 (a 2.7 name)
else:
    import builtins
    PLAIN = (int, float, str, type(None), list, dict)


def describe(value):
    if hasattr(value, "shape"):
        return {"shape": list(value.shape)}
    if isinstance(value, tuple):
        return [describe(item) for item in value]
    if isinstance(value, PLAIN):
        return value
    return repr(value)


def report(namespace, error=None, traceback=None):
    names = dict((key, describe(value)) for key, value in namespace.items()
                 if key in {"in_dir", "out_dir", "interval_angle", "names", "num", "i", "name",
                            "ext", "in_file", "out_name", "out_file", "angle", "h_inp",
                            "w_inp", "_", "h_rotated", "w_rotated", "rotated_img", "img",
                            "__test__"})
    result = {"names": names}
    if error is not None:
        lines = []
        while traceback is not None:
            if traceback.tb_frame.f_code.co_name == "init swivel":
                lines.append(traceback.tb_lineno)
            traceback = traceback.tb_next
        result["error"] = [type(error).__name__, str(error), lines]
    sys.__stderr__.write(json.dumps(result) + "\n")


def run_script(script):
    exec(script, {"sys": sys})


def main():
    script, arguments = sys.argv[1], sys.argv[2:]
    sys.argv = ["swivel"] + arguments
    real_import = builtins.__import__
    seen = {}

    def entering_main(name, *args, **kwargs):
        module = real_import(name, *args, **kwargs)
        globals = args[0] if args else kwargs.get("globals")
        if name == "trimmer" and globals is not None and globals.get("__name__") == "swivel":
            globals["__name__"] = "__main__"
            seen["namespace"] = globals
        return module

    # Loaded before the script may remove sys.stdout: NumPy 1.16, the last for 2.7, writes to
    # it while it loads. The module's own imports then find both loaded.
    import cv2  # noqa: F401
    import numpy  # noqa: F401
    run_script(script)
    builtins.__import__ = entering_main
    try:
        import swivel  # noqa: F401
    except Exception as error:
        report(seen["namespace"], error, sys.exc_info()[2])
    else:
        report(seen["namespace"])
    finally:
        builtins.__import__ = real_import


if __name__ == "__main__":
    main()
