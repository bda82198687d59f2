"""Builds the extension ebq._native with the project's CMake.

The repository root (or the unpacked sdist) is configured with only the
Python package switched on, for the interpreter that runs this build, and the
module CMake makes is copied, with the _version.py it writes, to where
setuptools packs them. Everything setuptools and CMake write goes to a
temporary folder that is removed at the end, so the source tree is left as
it was. CMake prints its progress (with pip, add -v to see it).
EBQ_CMAKE_ARGS adds arguments to the configure step; JOBS (or
CMAKE_BUILD_PARALLEL_LEVEL) sets the number of parallel compile jobs
(default: the number of processors).
"""

import atexit
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info
from setuptools.command.sdist import sdist

ROOT = Path(__file__).resolve().parent
_scratch = []


def scratch_dir() -> str:
    """One temporary folder per build process, removed when it ends."""
    if not _scratch:
        _scratch.append(tempfile.mkdtemp(prefix="ebq-build-"))
        atexit.register(shutil.rmtree, _scratch[0], ignore_errors=True)
    return _scratch[0]


class OutOfTreeBuild(build):
    def finalize_options(self):
        if self.build_base == "build":  # setuptools' default, inside the source tree
            self.build_base = os.path.join(scratch_dir(), "build")
        super().finalize_options()


class OutOfTreeEggInfo(egg_info):
    def finalize_options(self):
        if self.egg_base is None:
            self.egg_base = scratch_dir()
        super().finalize_options()


class SourceDistribution(sdist):
    """The sdist lists its files through an egg-info folder that must lie in
    the tree (its SOURCES.txt goes into the archive); it is removed after."""

    def run(self):
        info = self.distribution.get_command_obj("egg_info")
        info.egg_base = "python"
        created = not any((ROOT / "python").glob("*.egg-info"))
        try:
            super().run()
        finally:
            if created:
                for folder in (ROOT / "python").glob("*.egg-info"):
                    shutil.rmtree(folder, ignore_errors=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "engine" / "CMakeLists.txt").is_file():
            raise RuntimeError(f"ebq must be built from its repository or sdist: no engine/ in {ROOT}")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("JOBS") or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DEBQ_BUILD_PYTHON=ON", "-DEBQ_BUILD_TESTS=OFF", "-DEBQ_BUILD_BENCH=OFF",
                     "-DEBQ_BUILD_PLUGINS=OFF", "-DEBQ_BUILD_EXAMPLES=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        configure += shlex.split(os.environ.get("EBQ_CMAKE_ARGS", ""))
        print(f"ebq: configuring in {build_dir}", file=sys.stderr, flush=True)
        subprocess.run(configure, check=True)
        print(f"ebq: building ebq._native with {jobs} jobs", file=sys.stderr, flush=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "ebq_python", "-j", jobs],
                       check=True)
        package = build_dir / "python" / "ebq"
        built = sorted(package.glob("_native*.so"))
        if not built:
            raise RuntimeError(f"CMake built no ebq/_native module in {build_dir}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)
        shutil.copyfile(package / "_version.py", target.parent / "_version.py")


setup(ext_modules=[Extension("ebq._native", sources=[])],
      cmdclass={"build": OutOfTreeBuild, "egg_info": OutOfTreeEggInfo, "sdist": SourceDistribution,
                "build_ext": CMakeBuild})
