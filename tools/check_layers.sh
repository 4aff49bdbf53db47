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

# layer_files FOLDER PREFIX: the sources and headers of the layer in FOLDER,
# its public headers (FOLDER/include/PREFIX) among them.
layer_files() {
  for file in "$1"/*.h "$1"/*.cpp "$1/include/$2"/*.h; do
    [ -f "$file" ] && echo "$file"
  done
}
# forbid_angled FILE REASON PATTERN...: reports each angle include of FILE
# that matches a PATTERN.
forbid_angled() {
  forbidden_in=$1 reason=$2
  shift 2
  for header in $(angled "$forbidden_in"); do
    for pattern in "$@"; do
      case $header in
        $pattern) offence "$forbidden_in" "includes <$header> ($reason)"; break ;;
      esac
    done
  done
}

# only_from FILE WHY FOLDER:PREFIX...: reports each quoted include of FILE
# that is neither an internal header beside it nor a public header of a
# layer named.
only_from() {
  includer=$1 why=$2
  shift 2
  for header in $(quoted "$includer"); do
    bare_in_public "$includer" "$header" && continue
    own_internal "$header" "$includer" && continue
    allowed=false
    for layer in "$@"; do
      public_of "$header" "${layer%%:*}" "${layer#*:}" && allowed=true && break
    done
    $allowed || offence "$includer" "includes \"$header\" $why"
  done
}

for file in $(layer_files toolkit toolkit); do
  forbid_angled "$file" "the toolkit is standard C++ only" 'Q*' 'xcb/*' 'X11/*'
  only_from "$file" "from outside the toolkit" toolkit:toolkit
done

for file in $(layer_files platform/x11 x11); do
  only_from "$file" "(the X11 layer sees only itself and the toolkit)" platform/x11:x11 toolkit:toolkit
done

for file in $(layer_files platform/wayland wayland); do
  forbid_angled "$file" "the Wayland layer knows nothing of X" 'xcb/*' 'X11/*'
  only_from "$file" "(the Wayland layer sees only itself and the toolkit)" platform/wayland:wayland toolkit:toolkit
done

# through_window_system FILE HEADER FOLDER PREFIX NAME: platform/ reaches the
# layer in FOLDER through WindowSystem.h alone, and its public headers alone.
through_window_system() {
  if [ "$1" != platform/WindowSystem.h ]; then
    offence "$1" "includes \"$2\" (the $5 layer is reached through WindowSystem.h)"
  elif ! public_of "$2" "$3" "$4"; then
    offence "$1" "includes \"$2\", an internal header of the $5 layer"
  fi
}

for file in $(layer_files platform platform); do
  forbid_angled "$file" "X calls belong to platform/x11" 'xcb/*' 'X11/*'
  for header in $(quoted "$file"); do
    bare_in_public "$file" "$header" && continue
    case $header in
      x11/*) through_window_system "$file" "$header" platform/x11 x11 X11 ;;
      wayland/*) through_window_system "$file" "$header" platform/wayland wayland Wayland ;;
      *) own_internal "$header" "$file" || public_of "$header" platform platform ||
        public_of "$header" toolkit toolkit || offence "$file" "includes \"$header\" from outside platform/ and the toolkit" ;;
    esac
  done
done

for file in $(layer_files app app); do
  forbid_angled "$file" "the program reaches Qt and X through platform/" 'Q*' 'xcb/*' 'X11/*'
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
