#!/usr/bin/env bash
# Builds everything and runs every test: the main build with warnings as
# errors (all tests through ctest, including those on a private Xvfb), the
# quick tests and the program's start on Xvfb once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, the start-up worker under
# ThreadSanitizer, and both fuzz targets for a minute each.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUCENTA_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The whole program once more under AddressSanitizer and
# UndefinedBehaviorSanitizer: every quick test (label unit: the toolkit, the
# form description, the stub file, the start-up worker, the platform layer on
# Qt's offscreen platform) and the program's start, run and end on a private
# Xvfb. Leaks are reported for our code; tests/sanitizers/lsan.supp lists
# what Qt's libraries keep until exit.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUCENTA_BENCH=OFF -DLUCENTA_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j"$jobs" --target \
  toolkit_test bmptool_test kernel_sine_check artwork_test platform_test startup_heap_test form_unit_test \
  startup_worker_test x11support_unit_test x11support_offscreen_test waylandsupport_test layered_form_test \
  snapshot_form_test stub_tests Lucenta12 startup_x11_test x11harness_sweep
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp print_suppressions=0"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit
ctest --test-dir build-asan --output-on-failure -R '^startup_x11_test\.|^x11harness_sweep'
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# The start-up worker's thread beside the main thread under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DLUCENTA_BENCH=OFF -DLUCENTA_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$jobs" --target startup_worker_test
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -R '^StartupWorker\.'

# The fuzz targets, built with clang as tests/fuzz/run.sh builds them, from
# their committed corpora for a minute each (about three minutes in all on
# two cores). Skipped only where clang's libFuzzer runtime cannot be had.
if tools/deps.sh fuzz; then
  FUZZ_RUNS=-1 FUZZ_SECONDS=60 FUZZ_JOBS="$jobs" tests/fuzz/run.sh
else
  echo "SKIPPED: the fuzz run (clang and its libFuzzer runtime, libclang-rt-14-dev, cannot be installed here)"
fi
echo "All tests passed."
