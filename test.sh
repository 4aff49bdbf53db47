#!/usr/bin/env bash
# Builds everything and runs every test: the main build (all tests through
# ctest, including those on a private Xvfb), the toolkit's unit tests once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, and both fuzz
# targets for a minute each under the same sanitizers.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUCENTA_TOOLKIT_ONLY=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The fuzz targets, built with clang as tests/fuzz/run.sh builds them, from
# their committed corpora for a minute each (about three minutes in all on
# two cores). Skipped only where clang's libFuzzer runtime cannot be had.
if tools/deps.sh fuzz; then
  FUZZ_RUNS=-1 FUZZ_SECONDS=60 FUZZ_JOBS="$jobs" tests/fuzz/run.sh
else
  echo "SKIPPED: the fuzz run (clang and its libFuzzer runtime, libclang-rt-14-dev, cannot be installed here)"
fi
echo "All tests passed."
