"""The host-version check: a warning when the running host is not the one compiled for."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import run_python

FAKE_VERSION_SOURCE = r"""
#include <stdlib.h>
/* Stands in for the host's version text, read from the environment. */
const char *Py_GetVersion(void) {
    const char *text = getenv("FAKE_HOST_VERSION");
    return text ? text : "";
}
"""

COMPILED = f"{sys.version_info.major}.{str(sys.version_info.minor)[0]}"


@pytest.fixture(scope="module")
def fake_version_library(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the stand-in library")
    directory = tmp_path_factory.mktemp("fake-version")
    source = directory / "fake_version.c"
    source.write_text(FAKE_VERSION_SOURCE)
    library = directory / "libfakeversion.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return library


def import_under(library, version, *options):
    code = "import warnings, swivel; print('imported', swivel.rotate_image.__name__)"
    # Libraries already preloaded (a sanitizer runtime) must stay first.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)]))
    env = {**os.environ, "LD_PRELOAD": preload, "FAKE_HOST_VERSION": version}
    env.pop("PYTHONWARNINGS", None)
    return subprocess.run([sys.executable, *options, "-c", code], capture_output=True,
                          text=True, timeout=120, env=env)


@pytest.mark.parametrize("version", [f"{COMPILED}9.1 (fake)", f"{COMPILED[0]}x{COMPILED[2]}"])
def test_matching_first_and_third_characters_load_silently(fake_version_library, version):
    process = import_under(fake_version_library, version)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "imported rotate_image\n"
    assert "RuntimeWarning" not in process.stderr


@pytest.mark.parametrize("version, shown", [("2.7.18 (fake)", "2.7"), ("4.1", "4.1"),
                                            ("3", "3")])
def test_other_version_warns_and_imports(fake_version_library, version, shown):
    process = import_under(fake_version_library, version)
    assert process.returncode == 0, process.stderr
    assert process.stdout == "imported rotate_image\n"
    expected = (f"RuntimeWarning: compiletime version {COMPILED} of module 'swivel' "
                f"does not match runtime version {shown}")
    assert expected in process.stderr


def test_warning_turned_into_an_error_fails_the_import(fake_version_library):
    process = import_under(fake_version_library, "2.7.18", "-W", "error::RuntimeWarning")
    assert process.returncode == 1
    assert process.stderr.rstrip().endswith(
        f"RuntimeWarning: compiletime version {COMPILED} of module 'swivel' "
        "does not match runtime version 2.7")
    assert "init swivel" not in process.stderr


def test_an_ordinary_import_prints_nothing():
    process = run_python("import swivel")
    assert process.stdout == "" and process.stderr == ""
