"""A `--jobs` worker runs its entries in a module of its own, never in the command's "__main__",
which it would otherwise have inherited from the fork."""

from __future__ import absolute_import, division, print_function

import os

from support.files import makedirs, read_text, write_images, write_text
from support.processes import run

join = os.path.join

# Run at the start of every interpreter whose path has its folder: each import of boxfit's
# `resize` is noted with the process and the `__name__` of the namespace that imports it.
IMPORTS_NOTED = """
import os
try:
    import builtins
except ImportError:  # 2.7
    import __builtin__ as builtins
_import = builtins.__import__

def noting(name, globals=None, *rest, **keywords):
    if name == "boxfit" and globals is not None:
        with open(os.environ["SWIVEL_TEST_NOTES"], "a") as notes:
            notes.write("%d %s\\n" % (os.getpid(), globals.get("__name__")))
    return _import(name, globals, *rest, **keywords)

builtins.__import__ = noting
"""


def test_a_worker_initializes_a_module_of_its_own(tmp_dir):
    images = write_images(join(tmp_dir, "in"), ["p%d.png" % k for k in range(6)])
    site = join(tmp_dir, "site")
    makedirs(site)
    write_text(join(site, "sitecustomize.py"), IMPORTS_NOTED)
    notes = join(tmp_dir, "notes")
    env = dict(os.environ, PYTHONPATH=site, SWIVEL_TEST_NOTES=notes)
    process = run("--jobs", "2", images, join(tmp_dir, "out"), 90, env=env)
    assert process.returncode == 0, process.stderr
    noted = [line.split(" ", 1) for line in read_text(notes).splitlines()]
    assert noted[0][1] == "__main__"  # the command's own initialization
    command = noted[0][0]
    workers = [name for pid, name in noted if pid != command]
    assert workers and set(workers) == {"_swivel_batch"}
