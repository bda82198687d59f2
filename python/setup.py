"""Builds the extension ebq._native with the project's CMake.

The repository root (this folder's parent) is configured with only the
Python package switched on, for the interpreter that runs this build, and
the module CMake makes is copied to where setuptools packs it.
EBQ_CMAKE_ARGS adds arguments to the configure step; JOBS sets the number
of parallel compile jobs (default 4).
"""

import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "engine" / "CMakeLists.txt").is_file():
            raise RuntimeError(f"ebq must be built from its repository: no engine/ in {ROOT}")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DEBQ_BUILD_PYTHON=ON", "-DEBQ_BUILD_TESTS=OFF", "-DEBQ_BUILD_BENCH=OFF",
                     "-DEBQ_BUILD_PLUGINS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
        configure += shlex.split(os.environ.get("EBQ_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "ebq_python", "-j",
                        os.environ.get("JOBS", "4")], check=True)
        built = sorted((build_dir / "python" / "ebq").glob("_native*.so"))
        if not built:
            raise RuntimeError(f"CMake built no ebq/_native module in {build_dir}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)


setup(ext_modules=[Extension("ebq._native", sources=[])], cmdclass={"build_ext": CMakeBuild})
