#!/usr/bin/env bash
# Installs the build with `cmake --install --strip` into a scratch prefix and
# checks what lands there: exactly the files of installed_files.txt, stripped
# programs that run, icons as large as their folders say and the same as the
# committed ones, a menu entry that desktop-file-validate passes, AppStream
# metadata that appstreamcli passes, manual pages that man renders without a
# warning; then starts the program from the menu entry's Exec line on a
# private Xvfb and ends it with a click on EXIT.
#
# Usage: check_install_tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d /tmp/lucenta12-install.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log"

# --- What is installed ------------------------------------------------------
if ! diff -u "$here/installed_files.txt" <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) \
    >"$work/files.diff"; then
  fail "installed files differ from installed_files.txt (- expected, + installed):"
  cat "$work/files.diff" >&2
fi

for program in Lucenta12 bmptool; do
  file=$prefix/bin/$program
  [ -x "$file" ] || { fail "bin/$program is not executable"; continue; }
  sections=$(readelf -S --wide "$file" | grep -oE '\.(symtab|debug_[a-z]+)' | sort -u | tr '\n' ' ' || true)
  [ -z "$sections" ] || fail "bin/$program is not stripped: $sections"
done

# The stripped tool still does its work: a three-pixel box table, and status
# 2 for a command it does not know.
table=$("$prefix/bin/bmptool" table 3 3 box) || fail "bmptool table exited with $?"
[ "$table" = $'0:256\n1:256\n2:256' ] || fail "bmptool table 3 3 box printed: $table"
status=0
"$prefix/bin/bmptool" nonsense 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "bmptool with an unknown command exited with $status, not 2"

for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/Lucenta12.png
  [ -f "$icon" ] || continue
  # PNG width and height: big-endian words at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$w x $h" = "$size x $size" ] || fail "icon in ${size}x${size} is $w x $h"
  cmp -s "$icon" "$source/app/art/icons/${size}x${size}/Lucenta12.png" ||
    fail "icon in ${size}x${size} is not the committed one"
done

# --- What desktops and archives check ---------------------------------------
desktop=$prefix/share/applications/Lucenta12.desktop
if ! desktop-file-validate "$desktop" >"$work/desktop.out" 2>&1 || [ -s "$work/desktop.out" ]; then
  fail "desktop-file-validate:"
  cat "$work/desktop.out" >&2
fi

for metainfo in "$prefix"/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.out" 2>&1 ||
    { fail "appstreamcli validate --no-net $(basename "$metainfo"):"; cat "$work/appstream.out" >&2; }
done
# The metadata, menu entry and icons together, as a software centre finds them.
appstreamcli validate-tree --no-net "$work" >"$work/appstream-tree.out" 2>&1 ||
  { fail "appstreamcli validate-tree --no-net:"; cat "$work/appstream-tree.out" >&2; }

for page in "$prefix"/share/man/man1/*.1.gz; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.err" ||
    fail "man -l $(basename "$page") exited with $?"
  if [ -s "$work/man.err" ]; then
    fail "man --warnings -l $(basename "$page"):"
    cat "$work/man.err" >&2
  fi
  grep -q "^NAME" "$work/page.txt" || fail "$(basename "$page") renders without a NAME section"
done

# --- Started from the menu entry --------------------------------------------
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$prefix/share/icons/hicolor/48x48/apps/$icon_name.png" ] || fail "menu entry's icon $icon_name is not installed"
read -r -a command <<<"$exec_line"
[ -x "$prefix/bin/${command[0]}" ] || fail "menu entry runs ${command[0]}, which is not installed in bin"

if [ "$failures" -eq 0 ]; then
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "${pids[0]}" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
  display=":$(head -n1 "$work/display")"

  # Run the way a menu does: the Exec line's program looked up on PATH. The
  # private server has no session bus; without this, Qt would start one of
  # its own (dbus-launch) that outlives the test.
  (cd "$work" && DISPLAY=$display PATH="$prefix/bin:$PATH" DBUS_SESSION_BUS_ADDRESS=disabled: exec "${command[@]}") \
    >"$work/program.out" 2>"$work/program.err" &
  program=$!
  pids+=("$program")

  caption=" Lucenta - Quillan - 28/06/06 "
  geometry=""
  for _ in $(seq 200); do
    info=$(DISPLAY=$display xwininfo -name "$caption" 2>/dev/null || true)
    if grep -q "IsViewable" <<<"$info"; then
      geometry=$(awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                      /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }' <<<"$info")
      break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$geometry" ]; then
    fail "the program started from the menu entry showed no window; its output:"
    cat "$work/program.err" >&2
  else
    read -r left top width height <<<"$geometry"
    # The size and the EXIT button as the form's description gives them.
    eval "$("$source/tools/form_geometry.sh" "$source/app/Unit1.dfm")"
    [ "$width x $height" = "$Form1_ClientWidth x $Form1_ClientHeight" ] ||
      fail "the window is $width x $height, not $Form1_ClientWidth x $Form1_ClientHeight"
    sleep 0.3  # let the controls finish painting before the click
    DISPLAY=$display xdotool mousemove $((left + Button1_Left + Button1_Width / 2)) \
      $((top + Button1_Top + Button1_Height / 2)) mousedown 1 sleep 0.1 mouseup 1
    status=""
    for _ in $(seq 100); do
      if ! kill -0 "$program" 2>/dev/null; then
        status=0
        wait "$program" || status=$?
        break
      fi
      sleep 0.05
    done
    if [ -z "$status" ]; then
      fail "the program still runs 5 s after the click on EXIT"
    elif [ "$status" -ne 0 ]; then
      fail "the program exited with status $status after EXIT"
      cat "$work/program.err" >&2
    fi
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the installed tree failed" >&2
  exit 1
fi
echo "installed tree: $(wc -l <"$here/installed_files.txt") files; desktop-file-validate, appstreamcli," \
  "man --warnings and the start from the menu entry passed"
