#!/usr/bin/env bash
# Sets up what is missing, builds everything with warnings as errors and runs every test:
# the unit and widget tests, the real-window test, the core's tests and a bounded fuzzing run
# under AddressSanitizer and UndefinedBehaviorSanitizer, a short benchmark smoke run, and the
# Debian package built, validated, installed and tried.
#   --clean   start from empty build folders
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--clean" ] && rm -rf build/test build/sanitize
scripts/deps.sh --tests

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Build and test (GCC, warnings as errors)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== Core under AddressSanitizer and UndefinedBehaviorSanitizer (clang), with fuzzing"
CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUORVEL_WERROR=ON -DQUORVEL_GUI=OFF -DQUORVEL_BENCH=OFF -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== Benchmark smoke run"
# The memory runs write a 512 MiB log and a 1 GiB line: too much for every run.
build/test/bench/decoder_bench --benchmark_min_time=0.01 \
  --benchmark_filter='-/(536870912|1073741824)/' > /dev/null
build/test/bench/cw_bench --quick --benchmark_min_time=0.01 > /dev/null
build/test/bench/listen/listen_bench --benchmark_filter='BM_ListenCost|BM_LineLatency/1/' \
  --benchmark_min_time=0.01 > /dev/null
echo "== Debian package: contents, validators, install and decode"
scripts/package-test.sh build/test

echo "All checks passed."
