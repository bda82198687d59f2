#!/usr/bin/env bash
# Runs the workflow presets of CMakePresets.json, each one a build with its tests:
#   release  build/release: unit tests, stand-in host tests, Octave end-to-end tests,
#            Python tests, and the packages (Octave package, wheel, sdist, a Dask
#            cluster) installed into clean environments (ctest -L package)
#   asan     build/asan: AddressSanitizer + UndefinedBehaviorSanitizer (unit and stand-in host tests)
#   tsan     build/tsan: ThreadSanitizer, the tests that run several threads
#   o0       build/o0: the determinism probes at -O0
#   fuzz     build/fuzz: clang fuzz targets with their replays, then each target
#            fuzzes for a bounded time (EBQ_SKIP_FUZZ=1 skips the fuzz stage)
# Exits non-zero if any build or any test fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}

# Installs the Debian packages the builds and tests need when any is missing.
"$root/scripts/install_packages.sh" test

# Each build is a workflow preset of CMakePresets.json: configure, build and
# run its tests; a failure anywhere stops the script.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
run_workflow() {
  echo "==== $1 build ===="
  cmake --workflow --preset "$1"
}

run_workflow release
# Leak detection is part of the sanitizer run; a finding fails the test.
run_workflow asan
# Runs on several threads at once, under ThreadSanitizer.
run_workflow tsan
# Reliability: the determinism probes in an -O0 build, then every fuzz target
# built with clang, libFuzzer and the sanitizers (build/fuzz): the probes and
# the corpus replays run there too, then each target fuzzes for
# EBQ_FUZZ_SECONDS (60) from a copy of its committed corpus. Any finding
# (crash, broken property, leak, timeout) fails the run and is kept under
# build/fuzz/fuzz-runs/<target>/findings. EBQ_SKIP_FUZZ=1 skips the fuzzing
# for quick local runs; CI runs it.
run_workflow o0

if [ "${EBQ_SKIP_FUZZ:-0}" = 1 ]; then
  echo "==== fuzz: skipped (EBQ_SKIP_FUZZ=1) ===="
else
  fuzz="$root/build/fuzz"
  seconds=${EBQ_FUZZ_SECONDS:-60}
  run_workflow fuzz
  for corpus in "$root"/tests/fuzz/corpus/*/; do
    target=$(basename "$corpus")
    work="$fuzz/fuzz-runs/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp "$corpus"* "$work/corpus/"
    if [ -d "$root/tests/fuzz/regressions/$target" ]; then
      cp "$root/tests/fuzz/regressions/$target/"* "$work/corpus/"
    fi
    echo "==== fuzz $target (${seconds} s) ===="
    status=0
    "$fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 ||
      status=$?
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$work/log" || true
    if [ "$status" -ne 0 ]; then
      tail -n 60 "$work/log"
      echo "fuzz target $target found a fault (status $status); inputs in $work/findings" >&2
      exit 1
    fi
  done
fi

echo "All builds and tests passed."
