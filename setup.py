"""The 2.7 build, reached through build_backend/swivel_build.py: setuptools around the CMake
project that scikit-build-core builds on 3.x. The package's metadata is read from
pyproject.toml, so it is written once.
"""

import distutils.util
import io
import os
import shutil
import subprocess
import sys
import sysconfig

import cmake
import toml
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def load_project():
    with io.open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as stream:
        return toml.load(stream)


PROJECT = load_project()
# scikit-build-core's settings, which the 3.x build reads: this build takes them from there,
# so that a setting made once holds on every host.
SKBUILD = PROJECT["tool"]["scikit-build"]
BUILD_TYPE = SKBUILD["cmake"]["build-type"]


def wheel_tag():
    """The tag of the wheel this host builds, as scikit-build-core fills `{wheel_tag}`."""
    python = "cp%d%d" % sys.version_info[:2]
    abi = python + "".join(flag for flag, present in (
        ("d", sysconfig.get_config_var("Py_DEBUG")),
        ("m", sysconfig.get_config_var("WITH_PYMALLOC")),
        ("u", sys.maxunicode == 0x10ffff)) if present)
    platform = distutils.util.get_platform().replace("-", "_").replace(".", "_")
    return "-".join((python, abi, platform))


# The CMake build folder, and inside it where the project installs for the wheel; relative,
# as setuptools wants its scripts.
# SKBUILD_BUILD_DIR overrides it as it does for scikit-build-core (the wheels' own builds).
BUILD_DIRECTORY = os.environ.get("SKBUILD_BUILD_DIR", SKBUILD["build-dir"]).format(wheel_tag=wheel_tag(), build_type=BUILD_TYPE)
STAGING = os.path.join(BUILD_DIRECTORY, "staging")


class BuildWithCMake(build_ext):
    """Configures, builds and installs the CMake project into the staging directory, then puts
    the extension where setuptools expects it."""

    def run(self):
        build_directory = os.path.abspath(BUILD_DIRECTORY)
        self.staging = os.path.abspath(STAGING)
        tool = os.path.join(cmake.CMAKE_BIN_DIR, "cmake")
        subprocess.check_call([
            tool, "-S", ROOT, "-B", build_directory,
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DCMAKE_BUILD_TYPE=" + BUILD_TYPE,
            "-DCMAKE_INSTALL_PREFIX=" + self.staging,
        ])
        subprocess.check_call([tool, "--build", build_directory, "--parallel", "4"])
        subprocess.check_call([tool, "--install", build_directory, "--strip"])
        build_ext.run(self)
        self.copy_staged_modules()

    def copy_staged_modules(self):
        """The Python modules, the command's private package, the stub and boxfit's library
        that the CMake project installs beside the extensions go where setuptools collects the
        package's files: CMakeLists.txt's install list is the one list of them on every host.
        The extensions themselves are build_extension's."""
        extensions = set(os.path.basename(self.get_ext_fullpath(extension.name))
                         for extension in self.extensions)
        for folder, _, names in os.walk(self.staging):
            target = os.path.join(self.build_lib, os.path.relpath(folder, self.staging))
            for name in sorted(names):
                if name not in extensions and not name.endswith(".pyc"):
                    if not os.path.isdir(target):
                        os.makedirs(target)
                    shutil.copy2(os.path.join(folder, name), os.path.join(target, name))

    def build_extension(self, extension):
        target = self.get_ext_fullpath(extension.name)
        if not os.path.isdir(os.path.dirname(target)):
            os.makedirs(os.path.dirname(target))
        shutil.copy2(os.path.join(self.staging, os.path.basename(target)), target)


def metadata():
    project = PROJECT["project"]
    with io.open(os.path.join(ROOT, project["readme"]), encoding="utf-8") as stream:
        readme = stream.read()
    return dict(
        name=project["name"],
        version=project["version"],
        description=project["description"],
        long_description=readme,
        long_description_content_type="text/markdown",
        python_requires=project["requires-python"],
        install_requires=project["dependencies"],
        extras_require=project.get("optional-dependencies", {}),
        classifiers=project.get("classifiers", []),
        entry_points={"console_scripts": [
            "%s = %s" % script for script in sorted(project.get("scripts", {}).items())]},
    )


setup(
    ext_modules=[Extension("swivel", sources=[]), Extension("_swivel_engine", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
    zip_safe=False,
    **metadata()
)
