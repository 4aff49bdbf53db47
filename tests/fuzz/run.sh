#!/usr/bin/env bash
# Fuzzes the toolkit with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, for a bounded number of executions or time.
# Builds in build-fuzz with clang, apart from the main build. Two targets,
# each with its committed corpus:
#   bmp_load   Graphics::LoadBmp and the EncodeBmp round trip (corpus/)
#   toolkit    resampler (fast loops against plain), mask and blend against
#              their recipes, mapping tables, LoadBmpFile on files
#              (corpus-toolkit/)
#
#   tests/fuzz/run.sh            fuzz both: FUZZ_RUNS executions (-1: no
#                                limit) in each of FUZZ_JOBS processes
#                                (defaults 500000 and 2), at most FUZZ_SECONDS
#                                (default 600) each, one target after the other
#   tests/fuzz/run.sh --merge    minimise each committed corpus together with
#                                what the last runs found (build-fuzz/corpus-*)
#   FUZZ_TARGETS=toolkit ...     only the targets named
#
# Exits non-zero when the fuzzer found a failing input; it is kept in
# build-fuzz/artifacts/ and reproduced with build-fuzz/<target>_fuzzer FILE.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-fuzz"
runs="${FUZZ_RUNS:-500000}"
jobs="${FUZZ_JOBS:-2}"
seconds="${FUZZ_SECONDS:-600}"
targets="${FUZZ_TARGETS:-bmp_load toolkit}"

command -v clang++-14 >/dev/null || { echo "clang++-14 is missing: tools/deps.sh fuzz installs it" >&2; exit 2; }
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
mkdir -p "$build/artifacts"

corpus_of() { [ "$1" = bmp_load ] && echo "$here/corpus" || echo "$here/corpus-$1"; }

if [ "${1:-}" = "--merge" ]; then
  for target in $targets; do
    committed="$(corpus_of "$target")"
    merged="$(mktemp -d)"
    mkdir -p "$committed" "$build/corpus-$target"
    "$build/${target}_fuzzer" -merge=1 -dict="$here/bmp.dict" "$merged" "$committed" "$build/corpus-$target" 2>&1 |
      grep -E "MERGE-OUTER: [0-9]+ new files" || true
    rm -f "$committed"/*
    cp "$merged"/* "$committed/"
    rm -rf "$merged"
    echo "$committed: $(ls "$committed" | wc -l) files, $(du -sb "$committed" | cut -f1) bytes"
  done
  exit 0
fi

failed=0
for target in $targets; do
  fuzzer="$build/${target}_fuzzer"
  found="$build/corpus-$target"
  mkdir -p "$found"
  rm -f "$build"/fuzz-*.log
  before=$(ls "$build/artifacts" | wc -l)
  # New inputs go to build-fuzz/corpus-TARGET; the committed corpus is only
  # read. Each job runs FUZZ_RUNS executions; ASan's leak check is on; an
  # input that takes 20 seconds counts as a failure.
  (cd "$build" && "$fuzzer" -jobs="$jobs" -workers="$jobs" -runs="$runs" -max_total_time="$seconds" \
    -dict="$here/bmp.dict" -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$found" "$(corpus_of "$target")" >/dev/null 2>&1) || true

  total=0
  for log in "$build"/fuzz-*.log; do
    done_runs=$(grep -oE "^stat::number_of_executed_units: [0-9]+" "$log" | grep -oE "[0-9]+" || true)
    total=$((total + ${done_runs:-0}))
  done
  echo "$target: $total executions in $jobs processes"
  after=$(ls "$build/artifacts" | wc -l)
  if [ "$after" -ne "$before" ] || grep -qE "ERROR: |property broken|deadly signal" "$build"/fuzz-*.log; then
    mkdir -p "$build/logs-$target"
    cp "$build"/fuzz-*.log "$build/logs-$target/"
    echo "$target: the fuzzer found failing inputs (see $build/logs-$target/ and $build/artifacts/)" >&2
    failed=1
  fi
done
exit $failed
