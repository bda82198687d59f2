#!/usr/bin/env bash
# Builds the project twice and runs every test in each build:
#   build/release  Release build (unit tests, stand-in host tests, Octave end-to-end tests)
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer build (unit and stand-in host tests)
# Exits non-zero if any build or any test fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}

run_build() {
  local name=$1
  shift
  local dir="$root/build/$name"
  echo "==== $name build ===="
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build release -DCMAKE_BUILD_TYPE=Release
# Leak detection is part of the sanitizer run; a finding fails the test.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEBQ_SANITIZE=ON -DEBQ_BUILD_BENCH=OFF

echo "All builds and tests passed."
