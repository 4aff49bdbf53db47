#!/usr/bin/env bash
# Peak memory of bmptool resample against the pictures it holds: for each
# case the largest resident set (/usr/bin/time) beside the input picture in
# 32 bits plus the outputs, and the margin over them (goal: at most 16 MiB).
# Builds bmptool in build-bench (Release) unless BMPTOOL names one. The
# pictures are made in a temporary folder and removed at the end (up to
# 450 MB of disk at once).
#
#   bench/bmptool_memory.sh
#   BMPTOOL=path/to/bmptool bench/bmptool_memory.sh
#
# Exits 1 when a case goes over the margin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "${BMPTOOL:-}" ]]; then
  "$root/tools/deps.sh" bench
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" --target bmptool -j2 >/dev/null
  BMPTOOL="$root/build-bench/tools/bmptool"
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Little-endian bytes of a number (BYTES of them, 4 unless given).
le() { local n=$1 k; for ((k = 0; k < ${2:-4}; ++k)); do printf '%b' "$(printf '\\%03o' $((n >> 8 * k & 255)))"; done; }
# A bottom-up BI_RGB file of WIDTH x HEIGHT at BITS bits, its pixels noise.
make_bmp() {
  local width=$1 height=$2 bits=$3 path=$4
  local row=$(((width * bits + 31) / 32 * 4))
  local bytes=$((row * height))
  {
    printf 'BM'; le $((54 + bytes)); le 0; le 54
    le 40; le "$width"; le "$height"; le 1 2; le "$bits" 2
    le 0; le "$bytes"; le 2835; le 2835; le 0; le 0
    head -c "$bytes" /dev/urandom
  } >"$path"
}

mib() { echo "scale=1; $1 / 1048576" | bc; }

status=0
printf '%-44s %10s %12s %10s\n' "case" "peak MiB" "pictures MiB" "over MiB"
run() {
  local name=$1 width=$2 height=$3 bits=$4 dw=$5 dh=$6
  shift 6
  local input="$tmp/in-${width}x${height}-${bits}.bmp"
  [[ -f "$input" ]] || make_bmp "$width" "$height" "$bits" "$input"
  local peak
  peak=$(/usr/bin/time -f %M "$BMPTOOL" resample "$input" "$tmp/out.bmp" "$dw" "$dh" "$@" 2>&1 >/dev/null | tail -n 1)
  local outputs=1
  [[ " $* " == *" --mask "* ]] && outputs=2
  # The input as the resampler holds it (32 bits a pixel) and each output.
  local pictures=$((width * height * 4 + outputs * dw * dh * 4))
  local over=$((peak * 1024 - pictures))
  printf '%-44s %10s %12s %10s\n' "$name" "$(mib $((peak * 1024)))" "$(mib "$pictures")" "$(mib "$over")"
  ((over <= 16 * 1048576)) || status=1
  rm -f "$tmp"/out*.bmp
}
run "8192x8192 to 4096x4096 lanczos3" 8192 8192 32 4096 4096 lanczos3
run "8192x8192 to 4096x4096 lanczos3 --mask" 8192 8192 32 4096 4096 lanczos3 --mask "$tmp/out-mask.bmp"
run "8192x8192 (24-bit file) to 4096x4096 auto" 8192 8192 24 4096 4096
rm -f "$tmp"/in-8192x8192-*.bmp
run "4096x4096 to 8192x8192 triangle" 4096 4096 32 8192 8192 triangle
run "4096x4096 to 4096x1 lanczos3" 4096 4096 32 4096 1 lanczos3
exit $status
