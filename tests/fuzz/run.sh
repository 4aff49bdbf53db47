#!/usr/bin/env bash
# Fuzzes the BMP reader (Graphics::LoadBmp and the EncodeBmp round trip) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, for a
# bounded number of executions. Builds in build-fuzz with clang, apart from
# the main build.
#
#   tests/fuzz/run.sh            fuzz: FUZZ_RUNS executions in each of FUZZ_JOBS
#                                processes (defaults 500000 and 2), at most
#                                FUZZ_SECONDS (default 600) each
#   tests/fuzz/run.sh --merge    minimise tests/fuzz/corpus together with what
#                                the last runs found (build-fuzz/corpus)
#
# Exits non-zero when the fuzzer found a failing input; it is kept in
# build-fuzz/artifacts/ and reproduced with build-fuzz/bmp_load_fuzzer FILE.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-fuzz"
runs="${FUZZ_RUNS:-500000}"
jobs="${FUZZ_JOBS:-2}"
seconds="${FUZZ_SECONDS:-600}"

command -v clang++-14 >/dev/null || { echo "clang++-14 is missing: tools/deps.sh test installs it" >&2; exit 2; }
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
fuzzer="$build/bmp_load_fuzzer"
mkdir -p "$build/corpus" "$build/artifacts"

if [ "${1:-}" = "--merge" ]; then
  merged="$(mktemp -d)"
  trap 'rm -rf "$merged"' EXIT
  "$fuzzer" -merge=1 -dict="$here/bmp.dict" "$merged" "$here/corpus" "$build/corpus" 2>&1 | grep -E "MERGE-OUTER: [0-9]+ new files" || true
  rm -f "$here"/corpus/*
  cp "$merged"/* "$here/corpus/"
  echo "tests/fuzz/corpus: $(ls "$here/corpus" | wc -l) files, $(du -sb "$here/corpus" | cut -f1) bytes"
  exit 0
fi

cp -n "$here"/corpus/* "$build/corpus/" 2>/dev/null || true
rm -f "$build"/fuzz-*.log
before=$(ls "$build/artifacts" | wc -l)
cd "$build"
# Each job runs FUZZ_RUNS executions; ASan's leak check is on.
"$fuzzer" -jobs="$jobs" -workers="$jobs" -runs="$runs" -max_total_time="$seconds" \
  -dict="$here/bmp.dict" -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$build/corpus" >/dev/null 2>&1 || true

total=0
for log in "$build"/fuzz-*.log; do
  done_runs=$(grep -oE "^Done [0-9]+ runs" "$log" | grep -oE "[0-9]+" || true)
  echo "$(basename "$log"): ${done_runs:-no} runs completed"
  total=$((total + ${done_runs:-0}))
done
echo "total executions: $total"
after=$(ls "$build/artifacts" | wc -l)
if [ "$after" -ne "$before" ] || grep -qE "ERROR: |BMP reader property broken|deadly signal" "$build"/fuzz-*.log; then
  echo "the fuzzer found failing inputs (see $build/fuzz-*.log and $build/artifacts/)" >&2
  exit 1
fi
