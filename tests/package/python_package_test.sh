#!/usr/bin/env bash
# The Python package's artefacts from a clean environment.
#   python_package_test.sh wheel SOURCE_DIR DIST_DIR
#       builds the wheel from the checkout into DIST_DIR (no build isolation,
#       nothing fetched) and checks that the checkout got no build files
#   python_package_test.sh sdist SOURCE_DIR DIST_DIR
#       the same for the sdist
#   python_package_test.sh install DIST_DIR SOURCE_DIR BUILD_PYTHON_DIR
#       installs the artefact in DIST_DIR (a wheel, or an sdist that pip
#       then builds) into a new venv in a temporary folder, runs
#       python_package_check.py there from outside the checkout, against the
#       results of the CMake build's package in BUILD_PYTHON_DIR, then
#       uninstalls it
# PYTHON is the interpreter (default /usr/bin/python3, whose dist-packages
# hold numpy, scipy and pybind11); JOBS the compile jobs of a build.
set -euo pipefail
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export JOBS=${JOBS:-4}

# What setuptools would leave in a checkout it builds in.
build_leftovers() {
  find "$1" -maxdepth 2 \( -name '*.egg-info' -o -path "$1/build/lib*" -o -path "$1/build/bdist*" \
    -o -path "$1/build/temp*" -o -path "$1/dist" \) -print
}

build_artefact() {
  local kind=$1 root dist=$3
  root=$(cd "$2" && pwd)
  rm -rf "$dist"
  mkdir -p "$dist"
  dist=$(cd "$dist" && pwd)
  local before start=$SECONDS
  before=$(build_leftovers "$root")
  if [ "$kind" = wheel ]; then
    (cd "$root" && "$python" -m pip wheel -v --no-build-isolation --no-deps --no-index . -w "$dist")
  else
    (cd "$root" && "$python" -m build --sdist --no-isolation --outdir "$dist" .)
  fi
  echo "building the $kind took $((SECONDS - start)) s"
  local after
  after=$(build_leftovers "$root")
  if [ "$after" != "$before" ]; then
    echo "FAIL: building the $kind left files in the checkout:" >&2
    echo "$after" >&2
    exit 1
  fi
  ls "$dist"/ebq-*
}

install_and_check() {
  local artefact root build_python
  root=$(cd "$2" && pwd)
  build_python=$(cd "$3" && pwd)
  artefact=$(find "$(cd "$1" && pwd)" -maxdepth 1 -name 'ebq-*' \( -name '*.whl' -o -name '*.tar.gz' \) | head -n 1)
  [ -n "$artefact" ] || { echo "FAIL: no wheel or sdist of ebq in $1" >&2; exit 1; }
  local start=$SECONDS
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$python" -m venv --system-site-packages "$work/venv"
  local venv_python=$work/venv/bin/python
  # Nothing from an index: the build and run-time requirements are the
  # system's.
  (cd "$work" && "$venv_python" -m pip install --no-build-isolation --no-deps --no-index "$artefact")
  echo "installing $(basename "$artefact") took $((SECONDS - start)) s"
  cp "$here/python_package_check.py" "$work/"
  (cd "$work" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$build_python" \
     "$python" python_package_check.py reference.npz >/dev/null)
  (cd "$work" && env -u PYTHONPATH "$venv_python" python_package_check.py installed.npz \
     --venv "$work/venv" --version "$(head -n 1 "$root/VERSION")" --compare reference.npz)
  (cd "$work" && "$venv_python" -m pip uninstall -y ebq)
  if (cd "$work" && env -u PYTHONPATH "$venv_python" -c 'import ebq' 2>/dev/null); then
    echo "FAIL: ebq still imports after pip uninstall" >&2
    exit 1
  fi
  echo "pip uninstall removed ebq"
}

case $1 in
  wheel | sdist) build_artefact "$1" "$2" "$3" ;;
  install) install_and_check "$2" "$3" "$4" ;;
  *) echo "usage: $0 wheel|sdist SOURCE_DIR DIST_DIR | install DIST_DIR SOURCE_DIR BUILD_PYTHON_DIR" >&2; exit 2 ;;
esac
