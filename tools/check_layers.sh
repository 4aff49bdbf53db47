#!/bin/sh
# Fails (status 1, one line per offence) when a layer includes what it may
# not. Each layer keeps its public headers in <folder>/include/<prefix>/,
# included everywhere as "<prefix>/X.h", and its internal headers beside its
# sources, included bare from there alone (the build gives no other target a
# path to them). A public header includes public headers alone. The layers,
# from the bottom:
#   toolkit/        "toolkit/X.h"; standard C++ only
#   platform/x11/   "x11/X.h"; Qt and xcb, the toolkit; nothing of platform/
#                   above it
#   platform/wayland/ "wayland/X.h"; Qt and the toolkit; nothing of
#                   platform/ above it, nothing of the X11 layer
#   platform/       "platform/X.h"; Qt, the toolkit, and the X11 and Wayland
#                   layers through WindowSystem.h alone (no xcb of its own)
#   app/            "app/X.h"; the toolkit and platform/'s public headers; no
#                   Qt, no xcb, nothing of the X11 or Wayland layers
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

# public_of HEADER FOLDER PREFIX: HEADER is "PREFIX/X.h", a public header of
# the layer in FOLDER.
public_of() {
  case $1 in
    "$3"/*) [ -f "$2/include/$1" ] ;;
    *) false ;;
  esac
}
# own_internal HEADER FILE: HEADER is a bare name found beside FILE.
own_internal() {
  case $1 in
    */*) false ;;
    *) [ -f "$(dirname "$2")/$1" ] ;;
  esac
}
# bare_in_public FILE HEADER: reports (and succeeds) when FILE is a public
# header that includes HEADER by a bare name, which its users cannot reach.
bare_in_public() {
  case $1 in */include/*) ;; *) return 1 ;; esac
  case $2 in */*) return 1 ;; esac
  offence "$1" "includes \"$2\" by a bare name (a public header includes public headers alone, by their folder)"
}

for file in toolkit/*.h toolkit/*.cpp toolkit/include/toolkit/*.h; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      Q*|xcb/*|X11/*) offence "$file" "includes <$header> (the toolkit is standard C++ only)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    bare_in_public "$file" "$header" && continue
    own_internal "$header" "$file" || public_of "$header" toolkit toolkit ||
      offence "$file" "includes \"$header\" from outside the toolkit"
  done
done

for file in platform/x11/*.h platform/x11/*.cpp platform/x11/include/x11/*.h; do
  [ -f "$file" ] || continue
  for header in $(quoted "$file"); do
    bare_in_public "$file" "$header" && continue
    own_internal "$header" "$file" || public_of "$header" platform/x11 x11 || public_of "$header" toolkit toolkit ||
      offence "$file" "includes \"$header\" (the X11 layer sees only itself and the toolkit)"
  done
done

for file in platform/wayland/*.h platform/wayland/*.cpp platform/wayland/include/wayland/*.h; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      xcb/*|X11/*) offence "$file" "includes <$header> (the Wayland layer knows nothing of X)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    bare_in_public "$file" "$header" && continue
    own_internal "$header" "$file" || public_of "$header" platform/wayland wayland ||
      public_of "$header" toolkit toolkit ||
      offence "$file" "includes \"$header\" (the Wayland layer sees only itself and the toolkit)"
  done
done

for file in platform/*.h platform/*.cpp platform/include/platform/*.h; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      xcb/*|X11/*) offence "$file" "includes <$header> (X calls belong to platform/x11)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    bare_in_public "$file" "$header" && continue
    case $header in
      x11/*)
        if [ "$file" != platform/WindowSystem.h ]; then
          offence "$file" "includes \"$header\" (the X11 layer is reached through WindowSystem.h)"
        elif ! public_of "$header" platform/x11 x11; then
          offence "$file" "includes \"$header\", an internal header of the X11 layer"
        fi ;;
      wayland/*)
        if [ "$file" != platform/WindowSystem.h ]; then
          offence "$file" "includes \"$header\" (the Wayland layer is reached through WindowSystem.h)"
        elif ! public_of "$header" platform/wayland wayland; then
          offence "$file" "includes \"$header\", an internal header of the Wayland layer"
        fi ;;
      *) own_internal "$header" "$file" || public_of "$header" platform platform ||
        public_of "$header" toolkit toolkit || offence "$file" "includes \"$header\" from outside platform/ and the toolkit" ;;
    esac
  done
done

for file in app/*.h app/*.cpp app/include/app/*.h; do
  [ -f "$file" ] || continue
  for header in $(angled "$file"); do
    case $header in
      Q*|xcb/*|X11/*) offence "$file" "includes <$header> (the program reaches Qt and X through platform/)" ;;
    esac
  done
  for header in $(quoted "$file"); do
    bare_in_public "$file" "$header" && continue
    own_internal "$header" "$file" || public_of "$header" app app || public_of "$header" platform platform ||
      public_of "$header" toolkit toolkit || [ "$header" = stub/StubLibraryImage.inc ] && continue
    # platform/'s internal headers are those beside its sources.
    if [ -f "platform/${header#platform/}" ] && [ "${header#platform/}" = "${header##*/}" ]; then
      offence "$file" "includes \"$header\", an internal header of platform/"
    else
      offence "$file" "includes \"$header\" from outside app/, platform/ and the toolkit"
    fi
  done
done

exit $status
