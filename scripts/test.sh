#!/usr/bin/env bash
# Builds the project twice and runs every test in each build:
#   build/release  Release build (unit tests, stand-in host tests, Octave end-to-end tests)
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer build (unit and stand-in host tests)
#   build/tsan     ThreadSanitizer build of the tests that run several threads
# then the reliability stage: build/o0 (determinism probes at -O0) and
# build/fuzz (clang fuzz targets, run for a bounded time; EBQ_SKIP_FUZZ=1 skips).
# Exits non-zero if any build or any test fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}

# Installs the Debian packages the builds and tests need when any is missing.
"$root/scripts/install_packages.sh" test

run_build() {
  local name=$1
  shift
  local dir="$root/build/$name"
  echo "==== $name build ===="
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build release -DCMAKE_BUILD_TYPE=Release -DEBQ_BUILD_TESTS=ON
# Leak detection is part of the sanitizer run; a finding fails the test.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEBQ_BUILD_TESTS=ON -DEBQ_SANITIZE=ON -DEBQ_BUILD_BENCH=OFF

# Runs on several threads at once, under ThreadSanitizer: the core's
# concurrency test (build/tsan, that test program only).
echo "==== tsan build (threads) ===="
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEBQ_TSAN=ON \
  -DEBQ_BUILD_BENCH=OFF -DEBQ_BUILD_PLUGINS=OFF
cmake --build "$root/build/tsan" -j "$jobs" --target core_labeling_test
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  "$root/build/tsan/tests/core_labeling_test" --gtest_filter='*Concurrent*'

# Reliability: the determinism probes in an -O0 build, then every fuzz target
# built with clang, libFuzzer and the sanitizers (build/fuzz): the probes and
# the corpus replays run there too, then each target fuzzes for
# EBQ_FUZZ_SECONDS (60) from a copy of its committed corpus. Any finding
# (crash, broken property, leak, timeout) fails the run and is kept under
# build/fuzz/fuzz-runs/<target>/findings. EBQ_SKIP_FUZZ=1 skips the fuzzing
# for quick local runs; CI runs it.
echo "==== o0 build (determinism) ===="
cmake -S "$root" -B "$root/build/o0" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DEBQ_BUILD_BENCH=OFF
cmake --build "$root/build/o0" -j "$jobs" --target determinism_probes
ctest --test-dir "$root/build/o0" --output-on-failure -R '^determinism\.'

if [ "${EBQ_SKIP_FUZZ:-0}" = 1 ]; then
  echo "==== fuzz: skipped (EBQ_SKIP_FUZZ=1) ===="
else
  fuzz="$root/build/fuzz"
  seconds=${EBQ_FUZZ_SECONDS:-60}
  echo "==== fuzz build ===="
  CXX=clang++-14 cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEBQ_FUZZ=ON \
    -DEBQ_SANITIZE=ON -DEBQ_BUILD_BENCH=OFF
  cmake --build "$fuzz" -j "$jobs" --target fuzz_targets determinism_probes
  ctest --test-dir "$fuzz" --output-on-failure -R '^(determinism|fuzz_replay)\.'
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
