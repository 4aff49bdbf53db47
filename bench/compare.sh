#!/usr/bin/env bash
# Builds the Release timing tools in build-bench and runs bench/compare.py:
# the toolkit's resampler beside Pillow, ImageMagick, libvips and (where
# its header is found) stb_image_resize2 on one 2560x1600 RGBA picture.
# Options are passed on (e.g. --repeats 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/deps.sh" bench
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" --target bmptool -j"$(nproc)" >/dev/null
versus=()
if cmake --build "$root/build-bench" --target resample_versus -j"$(nproc)" >/dev/null 2>&1; then
  versus=(--versus "$root/build-bench/bench/resample_versus")
fi
exec /usr/bin/python3 "$root/bench/compare.py" --bmptool "$root/build-bench/tools/bmptool" "${versus[@]}" "$@"
