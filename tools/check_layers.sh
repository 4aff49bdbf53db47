#!/bin/sh
# Fails (status 1, one line per offence) when a layer includes what it may
# not. The layers, from the bottom:
#   toolkit/        standard C++ only
#   platform/x11/   Qt and xcb, the toolkit; nothing of platform/ above it
#   platform/       Qt, the toolkit, and the X11 layer through WindowSystem.h
#                   alone (no xcb of its own)
#   app/            the toolkit and platform/'s public headers; no Qt, no
#                   xcb, nothing of the X11 layer
# Usage: tools/check_layers.sh [SOURCE_DIR]
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
status=0

offence() {
  echo "$1: $2"
  status=1
}

# Quoted includes of a file, one per line.
quoted() { sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"; }
# Angle includes of a file, one per line.
angled() { sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$1"; }

in_folder() { [ -f "$1/$2" ]; }

# platform/ headers that are its own business, not its public face.
platform_internal="BitmapImage.h ControlWidget.h FormDescription.h FormReader.h KeyColorShaper.h QtStartup.h
StartupTrace.h WindowSystem.h HandlerGuard.h"

for file in toolkit/*.h toolkit/*.cpp; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      Q*|xcb/*|X11/*) offence "$file" "includes <$header> (the toolkit is standard C++ only)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    in_folder toolkit "$header" || offence "$file" "includes \"$header\" from outside the toolkit"
  done
done

for file in platform/x11/*.h platform/x11/*.cpp; do
  [ -f "$file" ] || continue
  for header in $(quoted "$file"); do
    in_folder platform/x11 "$header" || in_folder toolkit "$header" ||
      offence "$file" "includes \"$header\" (the X11 layer sees only itself and the toolkit)"
  done
done

for file in platform/*.h platform/*.cpp; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      xcb/*|X11/*) offence "$file" "includes <$header> (X calls belong to platform/x11)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    case $header in
      x11/X11Support.h) [ "$file" = platform/WindowSystem.h ] ||
        offence "$file" "includes \"$header\" (the X11 layer is reached through WindowSystem.h)" ;;
      *) in_folder platform "$header" || in_folder toolkit "$header" ||
        offence "$file" "includes \"$header\" from outside platform/ and the toolkit" ;;
    esac
  done
done

for file in app/*.h app/*.cpp; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      Q*|xcb/*|X11/*) offence "$file" "includes <$header> (the program reaches Qt and X through platform/)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    case " $(echo $platform_internal) " in
      *" $header "*) offence "$file" "includes \"$header\", an internal header of platform/"; continue ;;
    esac
    in_folder app "$header" || in_folder platform "$header" || in_folder toolkit "$header" ||
      [ "$header" = StubLibraryImage.inc ] ||
      offence "$file" "includes \"$header\" from outside app/, platform/ and the toolkit"
  done
done

exit $status
