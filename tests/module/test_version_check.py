"""The host-version check: a warning when the running host is not the one compiled for."""

from __future__ import absolute_import, division, print_function

import os
import sys

import pytest

from support.files import write_text
from support.hosts import PY2
from support.processes import find_program, run_process, run_python

FAKE_VERSION_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
/* Stands in for the host's version text once FAKE_HOST_VERSION is set; before, the host's own
   text, so that sys.version, which the host builds at start-up and libraries parse, is real. */
const char *Py_GetVersion(void) {
    const char *text = getenv("FAKE_HOST_VERSION");
    if (text) {
        return text;
    }
    const char *(*real)(void) = (const char *(*)(void))dlsym(RTLD_NEXT, "Py_GetVersion");
    return real ? real() : "";
}
"""
COMPILED = "{}.{}".format(sys.version_info.major, str(sys.version_info.minor)[0])

# A version text of the other family, and the part of it that the warning shows.
OTHER_HOST, OTHER_SHOWN = ("3.11.7", "3.1") if PY2 else ("2.7.18", "2.7")


def runs_on_a_shared_library():
    """Whether this interpreter's C API comes from a shared libpython. An executable linked
    with it statically (Debian's own, for one) defines Py_GetVersion itself, and the dynamic
    linker binds the module's call to the executable's symbol ahead of any preloaded one."""
    with open("/proc/self/maps") as maps:
        return any("/libpython" in line for line in maps)


@pytest.fixture(scope="module")
def fake_version_library(tmpdir_factory):
    if not runs_on_a_shared_library():
        pytest.skip("the interpreter is linked statically: its own Py_GetVersion wins over "
                    "the preloaded stand-in")
    compiler = find_program("cc") or find_program("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the stand-in library")
    directory = str(tmpdir_factory.mktemp("fake-version"))
    source = os.path.join(directory, "fake_version.c")
    write_text(source, FAKE_VERSION_SOURCE)
    library = os.path.join(directory, "libfakeversion.so")
    run_process([compiler, "-shared", "-fPIC", "-o", library, source, "-ldl"], check=True)
    return library


def import_under(library, version, *options):
    # Set only once the host has started: only the module's own check reads the fake text.
    code = ("import os; os.environ['FAKE_HOST_VERSION'] = {!r}; import warnings, swivel; "
            "print('imported', swivel.rotate_image.__name__)".format(version))
    if PY2:
        code = "from __future__ import print_function; " + code
    # Libraries already preloaded (a sanitizer runtime) must stay first.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), library]))
    env = dict(os.environ)
    env["LD_PRELOAD"] = preload
    env.pop("FAKE_HOST_VERSION", None)
    env.pop("PYTHONWARNINGS", None)
    return run_process([sys.executable] + list(options) + ["-c", code], timeout=120, env=env)


@pytest.mark.parametrize("version", [COMPILED + "9.1 (fake)", COMPILED[0] + "x" + COMPILED[2]])
def test_matching_first_and_third_characters_load_silently(fake_version_library, version):
    process = import_under(fake_version_library, version)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "imported rotate_image\n"
    assert "RuntimeWarning" not in process.stderr


@pytest.mark.parametrize("version, shown", [(OTHER_HOST + " (fake)", OTHER_SHOWN),
                                            ("4.1", "4.1"), ("3", "3")])
def test_other_version_warns_and_imports(fake_version_library, version, shown):
    process = import_under(fake_version_library, version)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "imported rotate_image\n"
    expected = ("RuntimeWarning: compiletime version {} of module 'swivel' "
                "does not match runtime version {}".format(COMPILED, shown))
    assert expected in process.stderr


def test_warning_turned_into_an_error_fails_the_import(fake_version_library):
    process = import_under(fake_version_library, OTHER_HOST, "-W", "error::RuntimeWarning")
    assert process.returncode == 1
    assert process.stderr.rstrip().endswith(
        "RuntimeWarning: compiletime version {} of module 'swivel' "
        "does not match runtime version {}".format(COMPILED, OTHER_SHOWN))
    assert "init swivel" not in process.stderr


def test_an_ordinary_import_prints_nothing():
    process = run_python("import swivel")
    assert process.stdout == "" and process.stderr == ""
