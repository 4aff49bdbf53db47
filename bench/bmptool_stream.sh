#!/usr/bin/env bash
# bmptool on big pictures: wall time and peak resident memory
# (/usr/bin/time) of each case, ROUNDS runs interleaved (median and best),
# beside `vips resize` with all cores on vips' own format (.v) for the two
# Lanczos-3 cases, and beside another bmptool when BEFORE names one.
#
# Goals (exit 1 when one is missed): every run's peak at most 64 MiB over
# what a band may take (24 MiB), so 8192x8192 to 4096x4096 at most 96 MiB
# in all; the median wall time of both Lanczos-3 cases at most vips'.
# Timings on a shared machine are noisy: compare within one run.
#
# Builds bmptool in build-bench (Release) unless BMPTOOL names one. The
# pictures (noise, bottom-up 32-bit BI_RGB, and a top-down copy) are made
# in a temporary folder and removed at the end (about 1.6 GB of disk).
#
#   bench/bmptool_stream.sh
#   ROUNDS=7 BMPTOOL=build/tools/bmptool BEFORE=old/bmptool bench/bmptool_stream.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${ROUNDS:-5}
if [[ -z "${BMPTOOL:-}" ]]; then
  "$root/tools/deps.sh" bench
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" --target bmptool -j2 >/dev/null
  BMPTOOL="$root/build-bench/tools/bmptool"
fi
command -v vips >/dev/null || { echo "vips is missing (tools/deps.sh bench)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A BI_RGB file of WIDTH x HEIGHT x BITS (32 unless given; negative HEIGHT:
# top-down), its pixels noise.
make_bmp() {
  python3 - "$@" <<'PY'
import os, struct, sys
width, height, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
bits = int(sys.argv[4]) if len(sys.argv) > 4 else 32
size = (width * bits + 31) // 32 * 4 * abs(height)
with open(path, 'wb') as f:
    f.write(b'BM' + struct.pack('<IHHI', 54 + size, 0, 0, 54))
    f.write(struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, size, 2835, 2835, 0, 0))
    while size > 0:
        n = min(size, 1 << 24)
        f.write(os.urandom(n))
        size -= n
PY
}
make_bmp 8192 8192 "$tmp/8192.bmp"
make_bmp 8192 -8192 "$tmp/8192-top-down.bmp"
make_bmp 4096 4096 "$tmp/4096.bmp"
make_bmp 8192 8192 "$tmp/8192-back.bmp" 24
make_bmp 8192 8192 "$tmp/8192-grey.bmp" 24
vips copy "$tmp/8192.bmp" "$tmp/8192.v"
vips copy "$tmp/4096.bmp" "$tmp/4096.v"

# name|command (OUT: the output folder)
cases=(
  "8192 to 4096 lanczos3|bmptool|$BMPTOOL resample $tmp/8192.bmp OUT/o.bmp 4096 4096 lanczos3"
  "8192 to 4096 lanczos3|vips|vips resize $tmp/8192.v OUT/o.v 0.5 --kernel lanczos3"
  "4096 to 8192 lanczos3|bmptool|$BMPTOOL resample $tmp/4096.bmp OUT/o.bmp 8192 8192 lanczos3"
  "4096 to 8192 lanczos3|vips|vips resize $tmp/4096.v OUT/o.v 2 --kernel lanczos3"
  "8192 to 4096 lanczos3 --mask|bmptool|$BMPTOOL resample $tmp/8192.bmp OUT/o.bmp 4096 4096 lanczos3 --mask OUT/m.bmp"
  "8192 top-down to 4096 auto|bmptool|$BMPTOOL resample $tmp/8192-top-down.bmp OUT/o.bmp 4096 4096"
  "8192 from a pipe to 4096 auto|bmptool|sh -c 'cat $tmp/8192.bmp | $BMPTOOL resample - OUT/o.bmp 4096 4096'"
  "8192 mask|bmptool|$BMPTOOL mask $tmp/8192.bmp OUT/k.bmp OUT/g.bmp"
  "8192 blend --mask|bmptool|$BMPTOOL blend $tmp/8192.bmp $tmp/8192-back.bmp OUT/b.bmp 5 -7 --mask $tmp/8192-grey.bmp"
  "4096 to 4096x1 lanczos3|bmptool|$BMPTOOL resample $tmp/4096.bmp OUT/o.bmp 4096 1 lanczos3"
)
if [[ -n "${BEFORE:-}" ]]; then
  for c in "${cases[@]}"; do
    IFS='|' read -r name tool command <<<"$c"
    [[ $tool == bmptool ]] && cases+=("$name|before|${command//$BMPTOOL/$BEFORE}")
  done
fi

declare -A times peaks
for ((round = 0; round < rounds; ++round)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r name tool command <<<"$c"
    mkdir -p "$tmp/out"
    result=$(eval "/usr/bin/time -f '%e %M' ${command//OUT/$tmp/out}" 2>&1 >/dev/null | tail -n 1)
    times["$name|$tool"]+="${result% *} "
    peaks["$name|$tool"]+="${result#* } "
    rm -rf "$tmp/out"
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
best() { tr ' ' '\n' | grep . | sort -g | head -n 1; }
worst() { tr ' ' '\n' | grep . | sort -g | tail -n 1; }

status=0
printf '%-34s %-8s %10s %10s %14s\n' case tool "median s" "best s" "peak MiB"
for c in "${cases[@]}"; do
  IFS='|' read -r name tool _ <<<"$c"
  key="$name|$tool"
  peak=$(worst <<<"${peaks[$key]}")
  printf '%-34s %-8s %10s %10s %14.1f\n' "$name" "$tool" "$(median <<<"${times[$key]}")" \
    "$(best <<<"${times[$key]}")" "$(echo "$peak / 1024" | bc -l)"
  if [[ $tool == bmptool ]] && ((peak > (24 + 64) * 1024)); then
    echo "  goal missed: peak more than 64 MiB over a band" >&2
    status=1
  fi
done
for name in "8192 to 4096 lanczos3" "4096 to 8192 lanczos3"; do
  ours=$(median <<<"${times[$name|bmptool]}")
  theirs=$(median <<<"${times[$name|vips]}")
  echo "$name: bmptool/vips median wall time $(echo "$ours / $theirs" | bc -l | cut -c1-5)"
  (($(echo "$ours <= $theirs" | bc -l))) || status=1
done
exit $status
