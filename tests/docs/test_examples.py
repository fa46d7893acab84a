"""The examples of README.md and docs/, run as a reader runs them, so that none can go stale:
every Python block of a page in order in one interpreter, every shell block (`sh`, and the `$`
lines of a `console` block) in bash, each from a folder that holds the samples and a small data
set of class folders with masks. A block that cannot run as it stands (an install, a cluster's
address, a bucket) carries `<!-- not run: REASON -->` on the line before it and is skipped with
that reason. Beside them, the links between the pages and the tables of `--fit inside`'s zoom
are checked against what they name."""

from __future__ import absolute_import, division, print_function

import glob
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np
import pytest

from support.files import makedirs
from support.processes import COMMAND, communicate

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
PAGES = ["README.md"] + sorted(os.path.relpath(path, ROOT)
                               for path in glob.glob(os.path.join(ROOT, "docs", "*.md")))
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_blocks.py")

SHELLS = ("sh", "bash", "shell", "console")
NOT_RUN = re.compile(r"^<!--\s*not run:\s*(.*?)\s*-->$")
FENCE = re.compile(r"^```\s*(\S*)\s*$")

# Seconds a block may take; the largest runs a few seconds.
TIMEOUT = 120


def read_text(path):
    with io.open(path, encoding="utf-8") as stream:
        return stream.read()


class Block(object):
    """One fenced block of a page: its language, the code it runs, and why it is not run."""

    def __init__(self, page, line, language, code, not_run):
        self.page = page
        self.line = line
        self.language = language
        self.code = code
        self.not_run = not_run

    @property
    def name(self):
        return "%s:%d" % (self.page, self.line)


def read_blocks(page):
    lines = read_text(os.path.join(ROOT, page)).split("\n")
    blocks = []
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        end = index + 1
        while not lines[end].startswith("```"):
            end += 1
        body = lines[index + 1:end]
        language = fence.group(1)
        if language == "console":
            # The `$` lines are the commands; the rest is what they print.
            body = [line[2:] for line in body if line.startswith("$ ")]
        earlier = [line.strip() for line in lines[:index] if line.strip()]
        marker = NOT_RUN.match(earlier[-1]) if earlier else None
        if body and (language == "python" or language in SHELLS):
            blocks.append(Block(page, index + 1, language, "\n".join(body) + "\n",
                                marker.group(1) if marker else None))
        index = end + 1
    return blocks


BLOCKS = [block for page in PAGES for block in read_blocks(page)]
PYTHON_BLOCKS = [block for block in BLOCKS if block.language == "python"]
SHELL_BLOCKS = [block for block in BLOCKS if block.language in SHELLS]


def _write_image(path, image):
    makedirs(os.path.dirname(path))
    assert cv2.imwrite(path, image)


@pytest.fixture(scope="module")
def folder_template(tmpdir_factory):
    """What the examples expect in their working folder: `samples/`, and `train/` (two class
    folders of a sample each) with its masks in `train-masks/`."""
    template = str(tmpdir_factory.mktemp("examples"))
    shutil.copytree(os.path.join(ROOT, "samples"), os.path.join(template, "samples"))
    for folder, sample in (("cats/tabby", "chelsea.jpg"), ("dogs/rex", "coffee.jpg")):
        image = cv2.imread(os.path.join(ROOT, "samples", sample))
        _write_image(os.path.join(template, "train", folder + ".jpg"), image)
        mask = np.zeros(image.shape[:2], np.uint8)
        mask[20:-20, 30:-30] = 1
        _write_image(os.path.join(template, "train-masks", folder + ".png"), mask)
    return template


def working_folder(template, where):
    """A fresh copy of the template at `where`, and the environment the examples run in: this
    environment's `swivel` and `python` first on PATH, and a home and state folder of their own,
    so that no example reaches the user's."""
    folder = os.path.join(where, "work")
    shutil.copytree(template, folder)
    home = os.path.join(where, "home")
    os.mkdir(home)
    env = dict(os.environ, HOME=home, SWIVEL_STATE_DIR=os.path.join(home, "state"),
               PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    env.pop("XDG_STATE_HOME", None)
    return folder, env


def run(arguments, folder, env):
    process = subprocess.Popen(arguments, cwd=folder, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, close_fds=True)
    stdout, stderr = communicate(process, TIMEOUT)
    return process.returncode, stdout.decode("utf-8", "replace"), stderr.decode("utf-8",
                                                                                "replace")


class PageRuns(object):
    """The Python blocks of each page, run once in one interpreter, in order; each block's test
    reads its own outcome."""

    def __init__(self, template, where):
        self.template = template
        self.where = where
        self.outcomes = {}

    def outcome(self, block):
        if block.page not in self.outcomes:
            self.outcomes[block.page] = self._run(block.page)
        return self.outcomes[block.page](block)

    def _run(self, page):
        where = os.path.join(self.where, page.replace(os.sep, "-"))
        os.mkdir(where)
        folder, env = working_folder(self.template, where)
        runnable = [{"line": block.line, "code": block.code} for block in PYTHON_BLOCKS
                    if block.page == page and block.not_run is None]
        blocks_file = os.path.join(where, "blocks.json")
        with open(blocks_file, "w") as stream:
            json.dump({"page": page, "blocks": runnable}, stream)
        status, stdout, stderr = run([sys.executable, RUNNER, blocks_file], folder, env)
        reports = dict((report["line"], report.get("error"))
                       for report in map(json.loads, stdout.splitlines()))

        def outcome(block):
            if block.line not in reports:
                return "not reached (status %d):\n%s" % (status, stderr)
            if reports[block.line] is not None:
                return "%s\n%s" % (reports[block.line], stderr)
            return None
        return outcome


@pytest.fixture(scope="module")
def page_runs(folder_template, tmpdir_factory):
    return PageRuns(folder_template, str(tmpdir_factory.mktemp("pages")))


@pytest.mark.py3_only("the Python examples are written for Python 3 (concurrent.futures)")
@pytest.mark.parametrize("block", PYTHON_BLOCKS, ids=[block.name for block in PYTHON_BLOCKS])
def test_python_example(block, page_runs):
    if block.not_run is not None:
        pytest.skip(block.not_run)
    failure = page_runs.outcome(block)
    assert failure is None, "%s failed: %s" % (block.name, failure)


# The examples' `--jobs auto` runs as on CI's two cores: one worker per core of a shared
# machine would cost the suite many processes and show nothing more.
_TWO_CORES = ("import os, sys\n"
              "if hasattr(os, 'sched_setaffinity'):\n"
              "    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])\n"
              "os.execvp(sys.argv[1], sys.argv[1:])\n")


@pytest.mark.parametrize("block", SHELL_BLOCKS, ids=[block.name for block in SHELL_BLOCKS])
def test_shell_example(block, folder_template, tmp_dir):
    if block.not_run is not None:
        pytest.skip(block.not_run)
    folder, env = working_folder(folder_template, tmp_dir)
    status, stdout, stderr = run([sys.executable, "-c", _TWO_CORES, "bash", "-e", "-c",
                                  block.code], folder, env)
    assert status == 0, "%s ended with status %d:\n%s\n%s" % (block.name, status, stdout,
                                                               stderr)


def anchors(page):
    """The anchors that GitHub gives the headings of `page`."""
    found = set()
    for line in read_text(os.path.join(ROOT, page)).split("\n"):
        heading = re.match(r"^#+\s+(.*?)\s*$", line)
        if heading:
            text = re.sub(r"[^\w\- ]", "", heading.group(1).lower(), flags=re.UNICODE)
            found.add(text.replace(" ", "-"))
    return found


LINK = re.compile(r"\]\(([^)\s]+)\)")


@pytest.mark.parametrize("page", PAGES)
def test_links_lead_somewhere(page):
    """Every link of a page to a file of the tree names one that exists, and a heading of it
    where it names one."""
    broken = []
    for target in LINK.findall(read_text(os.path.join(ROOT, page))):
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(os.path.join(ROOT, linked)):
            broken.append(target)
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            broken.append(target)
    assert broken == []


ZOOM_HEADER = "| angle | zoom, 4:3 | kept, 4:3 | zoom, 1:1 | kept, 1:1 |"


def inside_zoom(degrees, width, height):
    # The rule the pages state: the larger of c + s*h/w and c + s*w/h.
    c = abs(math.cos(math.radians(degrees)))
    s = abs(math.sin(math.radians(degrees)))
    return max(c + s * height / width, c + s * width / height)


@pytest.mark.parametrize("page", [page for page in PAGES
                                  if ZOOM_HEADER in read_text(os.path.join(ROOT, page))])
def test_zoom_tables_follow_the_rule(page):
    text = read_text(os.path.join(ROOT, page))
    rows = text.split(ZOOM_HEADER, 1)[1].split("\n")[2:]
    checked = 0
    for row in rows:
        if not row.startswith("|"):
            break
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        degrees = float(cells[0].rstrip(u"\N{DEGREE SIGN}"))
        expected = []
        for width, height in ((4.0, 3.0), (1.0, 1.0)):
            zoom = inside_zoom(degrees, width, height)
            expected += ["%.3f" % zoom, "%d%%" % round(100 / zoom)]
        assert cells[1:] == expected, row
        checked += 1
    assert checked > 0


def readme_section(title):
    text = read_text(os.path.join(ROOT, "README.md"))
    return text.split("\n## %s\n" % title, 1)[1].split("\n## ", 1)[0]


def test_the_readme_names_every_option_of_the_help():
    """The README's synopsis and its table of options name every option that `swivel --help`
    lists (by one of its names), so that neither falls behind an option added to the command."""
    status, stdout, _ = run([COMMAND, "--help"], ROOT, os.environ)
    assert status == 0
    # An option's line: two spaces, its names and value, then two spaces or the line's end.
    names = [re.findall(r"(?<![\w-])(--?[a-z][-a-z]*)", spec.group(1))
             for spec in re.finditer(r"(?m)^  (-\S.*?)(?:  |$)", stdout)]
    names = [aliases for aliases in names if aliases and "--help" not in aliases]
    section = readme_section("The command")
    synopsis = section.split("```\n", 2)[1]
    table = section.split("| option | what it does |", 1)[1]
    assert len(names) > 10, stdout
    assert [aliases for aliases in names
            if not any(re.search(r"(?<![\w-])%s\b" % name, synopsis) for name in aliases)] == []
    assert [aliases for aliases in names if not any("`%s" % name in table for name in aliases)] == []
