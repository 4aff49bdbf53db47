#!/bin/sh
# What a layer's sources can reach through the include paths the build gives
# them: the public headers of their own layer and those below by folder, and
# never an internal header, a bare public name or a layer above. The compiler
# answers __has_include for each name from an empty folder, so only the
# include paths count.
# Usage: check_walls.sh CXX VIEW INCLUDE_DIRS  (VIEW app or platform;
#        INCLUDE_DIRS separated by "|")
set -u
cxx=$1
view=$2
dirs=$3
fail() { echo "FAIL: $1"; exit 1; }

# "+H" must be reachable, "-H" must not.
case $view in
  app) cases="+app/Unit1.h +platform/Forms.h +toolkit/Graphics.h
    -Unit1.h -Forms.h -Graphics.h -WindowSystem.h -platform/WindowSystem.h -HandlerGuard.h -platform/HandlerGuard.h
    -x11/X11Support.h -X11Support.h -XcbContext.h -x11/XcbContext.h -MoveLoop.h -x11/MoveLoop.h
    -wayland/WaylandSupport.h -WaylandSupport.h -MoveEnd.h -wayland/MoveEnd.h
    -FlatTables.h -toolkit/FlatTables.h" ;;
  platform) cases="+platform/Forms.h +toolkit/Graphics.h +x11/X11Support.h +wayland/WaylandSupport.h
    -Forms.h -XcbContext.h -x11/XcbContext.h -MoveLoop.h -x11/MoveLoop.h -MoveEnd.h -wayland/MoveEnd.h -FlatTables.h -toolkit/FlatTables.h
    -app/Unit1.h" ;;
  *) fail "unknown view $view" ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2
flags=
old_ifs=$IFS
IFS='|'
for dir in $dirs; do
  [ -n "$dir" ] && flags="$flags -I$dir"
done
IFS=$old_ifs

for case in $cases; do
  header=${case#?}
  printf '#if __has_include("%s")\nreached %s\n#else\nwalled %s\n#endif\n' "$header" "$header" "$header"
done > probe.cpp
# shellcheck disable=SC2086 # one word per flag
out=$("$cxx" -std=c++20 -E -P $flags probe.cpp) || fail "the compiler did not run"

status=0
for case in $cases; do
  header=${case#?}
  case $case in
    +*) want="reached $header"; problem="cannot reach \"$header\"" ;;
    -*) want="walled $header"; problem="reaches \"$header\"" ;;
  esac
  echo "$out" | grep -qxF "$want" || {
    echo "FAIL: $view/ sources $problem"
    status=1
  }
done
[ $status -eq 0 ] && echo "$view sources reach what they may and nothing else"
exit $status
