"""The build backend of the ebq wheel: setuptools' own, plus one decision.

The extension is built by CMake 3.25 or newer. A machine that has one on
PATH uses it; only where none is found (or it is older) does the wheel
build ask for the `cmake` distribution, which pip then installs into the
isolated build environment. So the requirement is declared, and an offline
build with the system's CMake does not need a package index for it.
"""

import re
import shutil
import subprocess

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403 (every hook setuptools offers)

CMAKE_REQUIREMENT = "cmake>=3.25"


def _system_cmake_is_enough() -> bool:
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    try:
        text = subprocess.run([cmake, "--version"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return False
    found = re.search(r"(\d+)\.(\d+)", text)
    return found is not None and (int(found.group(1)), int(found.group(2))) >= (3, 25)


def get_requires_for_build_wheel(config_settings=None):
    requires = list(_setuptools.get_requires_for_build_wheel(config_settings))
    if not _system_cmake_is_enough():
        requires.append(CMAKE_REQUIREMENT)
    return requires
