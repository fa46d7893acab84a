"""Runs the Python examples of one page in order, in one namespace, as a reader pastes them into
one interpreter: `python run_blocks.py BLOCKS.json`, from the folder the examples expect.

A comment that gives an assigned image's size, `img = ...  # 213 x 320` (height x width), is
checked against the image once its block has run: a size that no longer holds fails the block.

Prints one JSON line per block run, `{"line": N}` or `{"line": N, "error": TEXT}`, and stops at
the first block that fails, whose traceback goes to standard error. The work sits under the
main-program test: a process pool of the spawn or forkserver kind imports this file again in
each worker, where nothing may run.
"""

from __future__ import absolute_import, division, print_function

import json
import re
import sys
import traceback

SIZE_COMMENT = re.compile(r"^(\w+) = .*#\s*(\d+) x (\d+)\b", re.MULTILINE)


def check_sizes(code, namespace):
    for name, height, width in SIZE_COMMENT.findall(code):
        shape = tuple(namespace[name].shape[:2])
        if shape != (int(height), int(width)):
            raise AssertionError("%s is %d x %d, not %s x %s as its comment says"
                                 % ((name,) + shape + (height, width)))


def run(blocks, page):
    # The examples' own `if __name__ == "__main__":` must see a main program.
    namespace = {"__name__": "__main__", "__builtins__": __builtins__}
    for block in blocks:
        try:
            code = compile(block["code"], "%s, block at line %d" % (page, block["line"]), "exec")
            exec(code, namespace)
            check_sizes(block["code"], namespace)
        except BaseException as error:  # a SystemExit of an example is its failure too
            traceback.print_exc()
            print(json.dumps({"line": block["line"],
                              "error": "%s: %s" % (type(error).__name__, error)}))
            return 1
        print(json.dumps({"line": block["line"]}))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    with open(sys.argv[1]) as stream:
        given = json.load(stream)
    sys.exit(run(given["blocks"], given["page"]))
