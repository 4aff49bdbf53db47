#!/usr/bin/env bash
# Builds the Release timing tools in build-bench and runs bench/compare.py:
# the toolkit's resampler beside Pillow, ImageMagick and libvips on one
# 2560x1600 RGBA picture. Options are passed on (e.g. --repeats 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/deps.sh" bench
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" --target resample_timer bmptool -j"$(nproc)" >/dev/null
exec /usr/bin/python3 "$root/bench/compare.py" --timer "$root/build-bench/bench/resample_timer" \
  --bmptool "$root/build-bench/tools/bmptool" "$@"
