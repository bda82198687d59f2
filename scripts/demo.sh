#!/usr/bin/env bash
# The main job in one command:
#   1. installs what the build and the demo need, on Debian (through sudo
#      when not run as root), unless it is installed already;
#   2. builds the engine and both plug-ins, Release, in build/demo;
#   3. runs matlab/ebq_demo.m in octave-cli on the default photograph
#      (examples/data/fruits.jpg) and prints where it wrote its picture;
#   4. runs matlab/ebq_segment_demo.m (colour segmentation with ebq_label)
#      on the same image, its picture beside the first one.
#
#   ./scripts/demo.sh [IMAGE [OUTPUT.png]]
#
# IMAGE is any image file (or a name in examples/data); OUTPUT.png defaults
# to build/demo/ebq_demo.png; the segmentation goes to ebq_segment_demo.png
# in the same folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/demo"
image=${1:-}
output=${2:-$build/ebq_demo.png}

# ---- 1. packages ---------------------------------------------------------------
"$root/scripts/install_packages.sh" demo

# ---- 2. build ------------------------------------------------------------------
echo "==== building the engine and the plug-ins in $build ===="
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DEBQ_BUILD_TESTS=OFF -DEBQ_BUILD_BENCH=OFF -DEBQ_BUILD_PLUGINS=ON
cmake --build "$build" -j "${JOBS:-$(nproc)}"

plugins="$build/octave"
if [ ! -f "$plugins/Ebbrin.mex" ] || [ ! -f "$plugins/Quellin.mex" ]; then
  echo "The build made no Ebbrin.mex and Quellin.mex; is liboctave-dev (mkoctfile) installed?" >&2
  exit 1
fi

# ---- 3. demo -------------------------------------------------------------------
quote() { printf "'%s'" "${1//\'/\'\'}"; }  # as an Octave string
echo "==== running the demo in octave-cli ===="
mkdir -p "$(dirname "$output")"
# No history file: Octave cannot create its folder on a fresh account and
# then reports an error while exiting.
OCTAVE_HISTFILE=/dev/null octave-cli --norc --eval \
  "addpath($(quote "$root/matlab")); addpath($(quote "$plugins")); ebq_demo($(quote "$image"), $(quote "$output"));"

echo "==== running the segmentation demo (ebq_label) in octave-cli ===="
segment_output="$(dirname "$output")/ebq_segment_demo.png"
OCTAVE_HISTFILE=/dev/null octave-cli --norc --eval \
  "addpath($(quote "$root/matlab")); addpath($(quote "$plugins")); ebq_segment_demo($(quote "$image"), $(quote "$segment_output"));"
