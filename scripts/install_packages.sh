#!/usr/bin/env bash
# Installs the Debian packages one task needs, unless they are installed
# already; uses sudo when not run as root.
#   scripts/install_packages.sh demo   build the engine and the plug-ins, run the demo
#   scripts/install_packages.sh test   also everything the tests and benchmarks need
#   scripts/install_packages.sh list TASK   only print the package names of TASK
# On a system without dpkg it only checks for the tools and names what is missing.
set -euo pipefail

list_only=0
if [ "${1:-}" = list ]; then list_only=1; shift; fi

case ${1:-} in
  demo) packages=(cmake g++ make octave liboctave-dev
                  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy) ;;
  test) packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev
                  libboost-graph-dev libigraph-dev libarpack2-dev libglpk-dev libplfit-dev
                  octave liboctave-dev clang-14 libclang-rt-14-dev
                  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy
                  python3-pytest python3-distributed python3-networkx python3-pil
                  python3-pip python3-setuptools python3-wheel python3-build python3-venv
                  python3-numpydoc python3-skimage) ;;
  *) echo "usage: $0 [list] demo|test" >&2; exit 2 ;;
esac
if [ $list_only -eq 1 ]; then echo "${packages[*]}"; exit 0; fi

if ! command -v dpkg-query >/dev/null; then
  for tool in cmake g++ mkoctfile octave-cli; do
    command -v "$tool" >/dev/null || {
      echo "Not found: $tool. Install CMake, g++ and GNU Octave with its development files." >&2
      exit 1
    }
  done
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Missing packages: ${missing[*]}. As root, run:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "==== installing ${missing[*]} ===="
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
