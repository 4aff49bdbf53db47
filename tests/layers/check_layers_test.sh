#!/bin/sh
# The layer check on the tree itself, and on a small tree with one offence
# per rule, each of which it must name.
set -u
check=$1
tree=$2
fail() { echo "FAIL: $1"; exit 1; }

"$check" "$tree" || fail "the source tree breaks a layer rule (see above)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/toolkit/include/toolkit" "$scratch/platform/include/platform" \
  "$scratch/platform/x11/include/x11" "$scratch/platform/wayland/include/wayland" "$scratch/app/include/app"
printf '#include <vector>\n' > "$scratch/toolkit/include/toolkit/Graphics.h"
printf '#include "toolkit/Graphics.h"\n' > "$scratch/toolkit/Tables.h"
printf '#include "Tables.h"\n' > "$scratch/toolkit/include/toolkit/Leaky.h"
printf '#include "Tables.h"\n#include "toolkit/Graphics.h"\n#include <QImage>\n#include "platform/Forms.h"\n' \
  > "$scratch/toolkit/Bad.cpp"
printf '#include <xcb/xcb.h>\n' > "$scratch/platform/x11/XcbContext.h"
printf '#include "toolkit/Graphics.h"\n#include "platform/Forms.h"\n' > "$scratch/platform/x11/include/x11/X11Support.h"
printf '#include "toolkit/Graphics.h"\n#include "x11/X11Support.h"\n#include <xcb/xcb.h>\n' \
  > "$scratch/platform/wayland/include/wayland/WaylandSupport.h"
printf '#include "wayland/WaylandSupport.h"\n#include "MoveEnd.h"\n' > "$scratch/platform/wayland/Move.cpp"
printf '#include "x11/X11Support.h"\n#include "x11/XcbContext.h"\n#include "wayland/WaylandSupport.h"\n#include "wayland/MoveEnd.h"\n' \
  > "$scratch/platform/WindowSystem.h"
printf '#include "WindowSystem.h"\n#include <xcb/xcb.h>\n#include "x11/X11Support.h"\n#include "toolkit/Graphics.h"\n' \
  > "$scratch/platform/include/platform/Forms.h"
printf '#include "platform/Forms.h"\n#include "WindowSystem.h"\n#include "wayland/WaylandSupport.h"\n' > "$scratch/platform/Forms.cpp"
printf '#include "platform/Forms.h"\n' > "$scratch/app/include/app/Unit1.h"
printf '#include "app/Unit1.h"\n#include <QRect>\n#include "platform/WindowSystem.h"\n#include "WindowSystem.h"\n#include "XcbContext.h"\n#include "stub/StubLibraryImage.inc"\n#include "toolkit/Graphics.h"\n' \
  > "$scratch/app/Unit1.cpp"

out=$("$check" "$scratch")
[ $? -eq 1 ] || fail "offences passed the check"
for expected in \
  "toolkit/include/toolkit/Leaky.h: includes \"Tables.h\" by a bare name" \
  "toolkit/Bad.cpp: includes <QImage>" \
  "toolkit/Bad.cpp: includes \"platform/Forms.h\" from outside the toolkit" \
  "platform/x11/include/x11/X11Support.h: includes \"platform/Forms.h\"" \
  "platform/WindowSystem.h: includes \"x11/XcbContext.h\", an internal header of the X11 layer" \
  "platform/wayland/include/wayland/WaylandSupport.h: includes \"x11/X11Support.h\" (the Wayland layer sees only itself" \
  "platform/wayland/include/wayland/WaylandSupport.h: includes <xcb/xcb.h>" \
  "platform/wayland/Move.cpp: includes \"MoveEnd.h\" (the Wayland layer sees only itself" \
  "platform/WindowSystem.h: includes \"wayland/MoveEnd.h\", an internal header of the Wayland layer" \
  "platform/Forms.cpp: includes \"wayland/WaylandSupport.h\" (the Wayland layer is reached through WindowSystem.h)" \
  "platform/include/platform/Forms.h: includes \"WindowSystem.h\" by a bare name" \
  "platform/include/platform/Forms.h: includes <xcb/xcb.h>" \
  "platform/include/platform/Forms.h: includes \"x11/X11Support.h\"" \
  "app/Unit1.cpp: includes <QRect>" \
  "app/Unit1.cpp: includes \"platform/WindowSystem.h\", an internal header" \
  "app/Unit1.cpp: includes \"WindowSystem.h\", an internal header" \
  "app/Unit1.cpp: includes \"XcbContext.h\" from outside"; do
  echo "$out" | grep -qF "$expected" || fail "not reported: $expected"
done
[ "$(echo "$out" | wc -l)" -eq 17 ] || fail "reported more than the offences: $out"
echo "layer rules hold; each offence in the fixture reported"
