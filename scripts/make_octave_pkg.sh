#!/usr/bin/env bash
# Writes the Octave package of ebq: OUTDIR/ebq-VERSION.tar.gz (OUTDIR is
# build/ by default), which `pkg install` builds and installs in any Octave
# with mkoctfile (Debian: liboctave-dev):
#   scripts/make_octave_pkg.sh [OUTDIR]
#   octave --eval 'pkg install build/ebq-0.1.0.tar.gz'; then: pkg load ebq
# Layout: DESCRIPTION, INDEX, COPYING (the licence), NEWS (the changelog),
# post_install.m (which moves the help files beside the MEX files), inst/
# (the help files, ebq_version.m and the helpers) and src/ (the engine,
# the core and the plug-ins' sources, the plug-in list, the flags of
# cmake/reproducible_flags.txt and the Makefile that builds the plug-ins with
# `mkoctfile --mex`). The archive is the same bytes for the same sources.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
outdir=${1:-$root/build}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)

version=$(head -n 1 "$root/VERSION")
name=ebq-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/$name
mkdir -p "$pkg/inst" "$pkg/src"

# The plug-ins and the helpers, from the list every build reads.
plugin_list=$root/plugin/plugins.txt
plugins=$(sed -n 's/^\([A-Za-z_]*\):.*/\1/p' "$plugin_list" | grep -vx helpers)
helpers=$(sed -n 's/^helpers: *//p' "$plugin_list")

# The release date of this version in the changelog, else the last commit's
# day, so that the same sources give the same DESCRIPTION.
date=$(sed -n "s/^## \[$version\] - \([0-9-]*\).*/\1/p" "$root/CHANGELOG.md")
if [ -z "$date" ]; then
  date=$(git -C "$root" log -1 --format=%cd --date=short 2>/dev/null || date -u +%F)
fi

# Octave joins continuation lines with an extra space: the description is one line.
cat >"$pkg/DESCRIPTION" <<EOF
Name: ebq
Version: $version
Date: $date
Author: The ebq developers
Maintainer: The ebq developers
Title: Exact graph-cut labelling of images and graphs
Description: Gives every pixel of an image, or every node of a graph, one of a set of labels by minimising data costs plus weighted pair costs with alpha-expansion and alpha-beta swap moves, each solved exactly by a minimum cut. Every cost and sum is single precision in a fixed order, so results are the same bit for bit on every build. Commands: Ebbrin and Quellin (guide-ordered pair costs) and ebq_label (any data cost, Potts, linear, quadratic or table pair costs, image grids and general graphs).
License: BSD-3-Clause
Depends: octave (>= 7.0.0)
SystemRequirements: a C++17 compiler (g++ 8 or newer)
Categories: Image processing
EOF

{
  echo "ebq >> Graph-cut labelling"
  echo "Labelling"
  for plugin in $plugins; do echo " $plugin"; done
  echo "Helpers"
  for helper in $helpers ebq_version.m; do echo " ${helper%.m}"; done
} >"$pkg/INDEX"

cp "$root/LICENSE" "$pkg/COPYING"
cp "$root/CHANGELOG.md" "$pkg/NEWS"

for plugin in $plugins; do cp "$root/matlab/$plugin.m" "$pkg/inst/"; done
for helper in $helpers; do cp "$root/matlab/$helper" "$pkg/inst/"; done
sed "s/@EBQ_VERSION@/$version/g" "$root/matlab/ebq_version.m.in" >"$pkg/inst/ebq_version.m"

# The sources: what the plug-ins compile and include (the engine's test hooks
# too, which it calls), none of the tests.
mkdir -p "$pkg/src/engine" "$pkg/src/core" "$pkg/src/plugin"
cp -r "$root/engine/include" "$root/engine/src" "$pkg/src/engine/"
cp -r "$root/core/include" "$root/core/src" "$pkg/src/core/"
cp "$root"/plugin/*.cpp "$root"/plugin/*.h "$plugin_list" "$pkg/src/plugin/"
cp "$root/cmake/reproducible_flags.txt" "$pkg/src/"
cp "$root/scripts/octave_pkg.mk" "$pkg/src/Makefile"
cp "$root/scripts/octave_pkg_post_install.m" "$pkg/post_install.m"

# Fixed owners, modes, times and order, so that the archive depends only on
# the files' contents.
archive=$outdir/$name.tar.gz
find "$pkg" -type d -exec chmod 755 {} + && find "$pkg" -type f -exec chmod 644 {} +
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$date 00:00Z" \
  -cf - "$name" | gzip -n >"$archive"
echo "$archive"
