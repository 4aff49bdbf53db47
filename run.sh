#!/usr/bin/env bash
# Builds the program and runs it.
#
#   ./run.sh               on the current display ($DISPLAY); reports the
#                          exit status when the program ends
#   ./run.sh [--composite] without $DISPLAY: on a private Xvfb (1280x1024,
#                          24 bits; with --composite also the compositing
#                          manager xcompmgr), over a plain #336699 background;
#                          saves a screenshot once the window is painted,
#                          clicks "EXIT" and reports the exit status
#
# Installs what it needs with apt-get first (tools/deps.sh). Running it
# again rebuilds only what changed and overwrites the screenshot.
set -euo pipefail
cd "$(dirname "$0")"

composite=0
for arg in "$@"; do
  case "$arg" in
    --composite) composite=1 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done

tools/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Lucenta12
program="$PWD/build/app/Lucenta12"

if [ -n "${DISPLAY:-}" ]; then
  [ "$composite" -eq 0 ] || echo "run.sh: --composite applies only to the private X server; ignored" >&2
  status=0
  "$program" || status=$?
  echo "Lucenta12 exited with status $status"
  exit "$status"
fi

# --- A private X server -----------------------------------------------------
work=$(mktemp -d /tmp/lucenta12-run.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number and writes it to the file once it
# accepts connections.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "run.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "Private X server on $DISPLAY"

if [ "$composite" -eq 1 ]; then
  xcompmgr >"$work/xcompmgr.log" 2>&1 &
  pids+=($!)
  sleep 0.3
fi

# A known background: a full-screen opaque window (a compositing manager
# would ignore a root colour), created first so it stays below the program.
display -size 1280x1024 -geometry +0+0 -title background xc:'#336699' >"$work/background.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xwininfo -name background >/dev/null 2>&1 && break
  sleep 0.05
done

"$program" >"$work/Lucenta12.out" 2>"$work/Lucenta12.err" &
program_pid=$!
pids+=("$program_pid")

caption=" Lucenta - Quillan - 28/06/06 "
# Where the form and its EXIT button are, as the form's description says.
eval "$(tools/form_geometry.sh app/Unit1.dfm)"
left=$Form1_Left top=$Form1_Top
# Mapped, then painted: a point of the panel's body no longer shows the
# background colour.
painted=0
for _ in $(seq 200); do
  if xwininfo -name "$caption" 2>/dev/null | grep -q "IsViewable" &&
     ! import -window root -crop "1x1+$((left + 200))+$((top + 100))" txt:- 2>/dev/null | grep -qi "#336699"; then
    painted=1
    break
  fi
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
if [ "$painted" -eq 0 ]; then
  echo "run.sh: the window did not appear; the program's output:" >&2
  cat "$work/Lucenta12.err" >&2
  exit 1
fi
sleep 0.2  # let the controls finish painting

mkdir -p out/run
screenshot="$PWD/out/run/screenshot.png"
import -window root "$screenshot"
echo "Screenshot: $screenshot"

# On the middle of "EXIT": press, hold, release.
xdotool mousemove $((left + Button1_Left + Button1_Width / 2)) $((top + Button1_Top + Button1_Height / 2)) \
  mousedown 1 sleep 0.1 mouseup 1
status=""
for _ in $(seq 100); do
  if ! kill -0 "$program_pid" 2>/dev/null; then
    status=0
    wait "$program_pid" || status=$?
    break
  fi
  sleep 0.05
done
if [ -z "$status" ]; then
  echo "run.sh: Lucenta12 still runs 5 s after the click on EXIT" >&2
  exit 1
fi
echo "Clicked EXIT; Lucenta12 exited with status $status"
exit "$status"
