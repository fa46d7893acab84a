"""Runs the module's main-program mode inside a child interpreter, where a test can prepare
the standard output first and read the namespace afterwards.

    python driver_harness.py SCRIPT ARG...

SCRIPT is Python run before the module initializes (it may set `sys.stdout.softspace`, or
remove `sys.stdout`); the ARGs become `sys.argv[1:]`. The module's `__name__` is turned into
"__main__" while it imports its last sibling, just before its main-program test. The last line
printed to the standard error is a JSON report of the namespace or of the failure.
"""

import builtins
import json
import sys


def describe(value):
    if hasattr(value, "shape"):
        return {"shape": list(value.shape)}
    if isinstance(value, tuple):
        return [describe(item) for item in value]
    if isinstance(value, (int, float, str, type(None), list, dict)):
        return value
    return repr(value)


def report(namespace, error=None):
    names = {key: describe(value) for key, value in namespace.items()
             if key in {"in_dir", "out_dir", "interval_angle", "names", "num", "i", "name", "ext",
                        "in_file", "out_name", "out_file", "angle", "h_inp", "w_inp", "_",
                        "h_rotated", "w_rotated", "rotated_img", "img", "__test__"}}
    result = {"names": names}
    if error is not None:
        lines = []
        traceback = error.__traceback__
        while traceback is not None:
            if traceback.tb_frame.f_code.co_name == "init swivel":
                lines.append(traceback.tb_lineno)
            traceback = traceback.tb_next
        result["error"] = [type(error).__name__, str(error), lines]
    sys.__stderr__.write(json.dumps(result) + "\n")


def main():
    script, arguments = sys.argv[1], sys.argv[2:]
    sys.argv = ["swivel", *arguments]
    real_import = builtins.__import__
    seen = {}

    def entering_main(name, globals=None, locals=None, fromlist=(), level=0):
        module = real_import(name, globals, locals, fromlist, level)
        if name == "trimmer" and globals is not None and globals.get("__name__") == "swivel":
            globals["__name__"] = "__main__"
            seen["namespace"] = globals
        return module

    exec(script, {"sys": sys})
    builtins.__import__ = entering_main
    try:
        import swivel  # noqa: F401
    except Exception as error:
        report(seen["namespace"], error)
    else:
        report(seen["namespace"])
    finally:
        builtins.__import__ = real_import


if __name__ == "__main__":
    main()
