"""The project's build backend: the same CMake project on every host.

On 3.x the hooks are scikit-build-core's. On 2.7, where scikit-build-core does not run, they
are setuptools', whose setup.py runs the CMake project itself; `pip install .` is then the
same command on every host.
"""

import sys

if sys.version_info[0] >= 3:
    from scikit_build_core import build as _backend
else:
    from setuptools import build_meta as _backend

_HOOKS = (
    "build_wheel",
    "build_sdist",
    "build_editable",
    "get_requires_for_build_wheel",
    "get_requires_for_build_sdist",
    "get_requires_for_build_editable",
    "prepare_metadata_for_build_wheel",
    "prepare_metadata_for_build_editable",
)

# Only the hooks that the chosen backend has: a frontend asks for an optional hook by testing
# whether it exists.
for _name in _HOOKS:
    if hasattr(_backend, _name):
        globals()[_name] = getattr(_backend, _name)
