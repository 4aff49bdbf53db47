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
mkdir -p "$scratch/toolkit" "$scratch/platform/x11" "$scratch/app"
printf '#include <vector>\n' > "$scratch/toolkit/Graphics.h"
printf '#include "Graphics.h"\n#include <QImage>\n#include "Forms.h"\n' > "$scratch/toolkit/Bad.cpp"
printf '#include "Graphics.h"\n#include "Forms.h"\n' > "$scratch/platform/x11/X11Support.h"
printf '#include "x11/X11Support.h"\n' > "$scratch/platform/WindowSystem.h"
printf '#include "WindowSystem.h"\n#include <xcb/xcb.h>\n#include "x11/X11Support.h"\n' > "$scratch/platform/Forms.h"
printf '#include "Forms.h"\n#include <QRect>\n#include "WindowSystem.h"\n#include "XcbContext.h"\n' > "$scratch/app/Unit1.cpp"

out=$("$check" "$scratch")
[ $? -eq 1 ] || fail "offences passed the check"
for expected in \
  "toolkit/Bad.cpp: includes <QImage>" \
  "toolkit/Bad.cpp: includes \"Forms.h\" from outside the toolkit" \
  "platform/x11/X11Support.h: includes \"Forms.h\"" \
  "platform/Forms.h: includes <xcb/xcb.h>" \
  "platform/Forms.h: includes \"x11/X11Support.h\"" \
  "app/Unit1.cpp: includes <QRect>" \
  "app/Unit1.cpp: includes \"WindowSystem.h\", an internal header" \
  "app/Unit1.cpp: includes \"XcbContext.h\" from outside"; do
  echo "$out" | grep -qF "$expected" || fail "not reported: $expected"
done
[ "$(echo "$out" | wc -l)" -eq 8 ] || fail "reported more than the offences: $out"
echo "layer rules hold; each offence in the fixture reported"
