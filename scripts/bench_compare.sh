#!/usr/bin/env bash
# Side-by-side benchmark of this checkout against an earlier commit, both
# built here in the same run: maxflow_bench (max-flow on the photo grids)
# and optimizer_bench (expansion and swap runs), old rows first.
#
# Usage: scripts/bench_compare.sh [BASE_COMMIT] [--quick] [--threads N]
#   BASE_COMMIT  commit to compare with (default 6ef20f6)
#   --threads N  this checkout's optimizer runs build their moves on N
#                threads (the base commit's on one: it has no such option)
#   --quick      maxflow without igraph; optimizer runs of 2 sweeps on the
#                grid (expansion 1 and 4 MP, swap 0.25 and 4 MP) and the
#                general graph (swap 0.25 and 4 MP) only
# Not run by the tests; it takes several minutes (much longer without --quick).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
base=6ef20f6
quick=0
threads=1
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --threads) threads=$2; shift ;;
    *) base=$1 ;;
  esac
  shift
done

work=$(mktemp -d /tmp/ebq-bench-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

build() {  # build <source dir> <build dir>
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DEBQ_BUILD_TESTS=OFF -DEBQ_BUILD_PLUGINS=OFF >/dev/null
  cmake --build "$2" -j 6 --target maxflow_bench optimizer_bench >/dev/null
}

echo "building $base and this checkout ($(git -C "$root" rev-parse --short HEAD))"
mkdir -p "$work/base"
git -C "$root" archive "$base" | tar -x -C "$work/base"
build "$work/base" "$work/base/build"
build "$root" "$work/new"

maxflow_args=()
[ "$quick" = 1 ] && maxflow_args=(--igraph-runs 0)
for side in base new; do
  dir=$work/$side
  [ "$side" = base ] && dir=$work/base/build
  echo
  echo "== maxflow_bench, $side"
  "$dir/bench/maxflow_bench" "${maxflow_args[@]}"
done

echo
if [ "$quick" = 1 ]; then
  for config in "grid expansion 1" "grid expansion 4" "grid swap 0.25" "grid swap 4" \
                "general swap 0.25" "general swap 4"; do
    for side in base new; do
      dir=$work/$side
      [ "$side" = base ] && dir=$work/base/build
      # shellcheck disable=SC2086
      printf '%-5s ' "$side"
      extra=()
      [ "$side" = new ] && extra=(--threads "$threads")
      "$dir/bench/optimizer_bench" --run $config --sweeps 2 "${extra[@]}"
    done
  done
  echo "columns: graph move MP pixels setup sweeps run-s s/sweep ns/px/sweep outside-max-flow B/px energy-before energy-after"
else
  for side in base new; do
    dir=$work/$side
    [ "$side" = base ] && dir=$work/base/build
    echo "== optimizer_bench, $side"
    extra=()
    [ "$side" = new ] && extra=(--threads "$threads")
    "$dir/bench/optimizer_bench" "${extra[@]}"
  done
fi
