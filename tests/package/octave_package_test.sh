#!/usr/bin/env bash
# The Octave package from a clean environment: builds the tarball, installs
# it with pkg install into a new HOME (no other path), runs
# octave_package_check.m there (commands, help, version, results) and
# against the CMake build's plug-ins (the same bits), then uninstalls it and
# checks that the commands are gone.
#   octave_package_test.sh SOURCE_DIR PLUGIN_DIR WORK_DIR
set -euo pipefail
root=$(cd "$1" && pwd)
plugin_dir=$(cd "$2" && pwd)
work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
tarball=$("$root/scripts/make_octave_pkg.sh" "$work")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
version=$(head -n 1 "$root/VERSION")

octave() {
  # pkg install compiles with make --jobs taken from OMP_NUM_THREADS.
  (cd "$home" && env HOME="$home" OCTAVE_HISTFILE=/dev/null OMP_NUM_THREADS="${JOBS:-4}" \
     octave-cli --norc --no-history --no-window-system --quiet --eval "$1")
}
start=$SECONDS
octave "pkg install -local '$tarball'"
echo "pkg install took $((SECONDS - start)) s"
checks="addpath('$here', '$root/tests/octave');"
octave "$checks octave_package_check('installed', '$work/results.bin', '$version')"
octave "$checks octave_package_check('reference', '$work/results.bin', [], '$plugin_dir')"

octave "pkg uninstall -local ebq"
octave "
  if ~isempty(pkg('list')), disp('FAIL: a package is still installed'); exit(1); end
  try, pkg('load', 'ebq'); disp('FAIL: pkg load ebq works after pkg uninstall'); exit(1); catch, end
  for name = {'Ebbrin', 'Quellin', 'ebq_label', 'ebq_version'}
    if exist(name{1}), printf('FAIL: %s is still found\n', name{1}); exit(1); end
  end
  disp('pkg uninstall removed the package and its commands');"
if find "$home" -path '*packages/ebq*' -print -quit | grep -q .; then
  echo "FAIL: pkg uninstall left files of the package under $home" >&2
  exit 1
fi
