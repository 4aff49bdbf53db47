#!/usr/bin/env bash
# Installs the Debian packages a task needs, once: packages already present
# are not asked for again, so a second run is quick and changes nothing.
# Usage: tools/deps.sh build|test|run|bench|package|fuzz
set -euo pipefail

# What the two programs are built from. libx11-dev: Qt's X11 plugin reaches
# the server through Xlib, whose handler of a broken connection the program
# replaces. libpng-dev: bmptool's PNG files (the library itself already
# comes with Qt's).
core=(g++ cmake make pkg-config qt6-base-dev libxcb1-dev libxcb-shm0-dev libxcb-shape0-dev
      libxcb-xtest0-dev libxcb-xinput-dev libxcb-xfixes0-dev libx11-dev fontconfig fonts-dejavu-core libpng-dev)
# A default configuration also configures the tests and benchmarks, which
# need GoogleTest and Google Benchmark to be found (-DBUILD_TESTING=OFF
# -DLUCENTA_BENCH=OFF needs neither).
build=("${core[@]}" libgtest-dev libbenchmark-dev)
xserver=(xvfb xcompmgr xdotool x11-utils x11-xserver-utils imagemagick)
# Qt's Wayland platform plugin: the program runs as a native Wayland client
# where the session is Wayland (the package depends on it too).
wayland=(qt6-wayland)
# The desktops the program is tested under: window managers (tiling ones
# too), compositors and Wayland compositors with Xwayland or running native
# clients (Mesa's software GL for mutter and kwin; swaybg draws sway's
# background), and what sets a root background they draw.
desktops=(picom openbox xfwm4 xfconf dbus-daemon mutter kwin-x11 i3-wm weston sway swaybg xwayland libgl1-mesa-dri hsetroot)
# clang-format: the style check (tests/style) holds the tree to .clang-format.
tests=(libgtest-dev googletest libgmock-dev libbenchmark-dev binutils-mingw-w64-i686 libunicorn-dev
       python3-unicorn clang-format)
# The fuzz targets (tests/fuzz): clang and its libFuzzer runtime. A group of
# its own, as test.sh goes on without the fuzz run where they cannot be had.
fuzz=(cmake make clang libclang-rt-14-dev)
# bench/bmptool_stream.sh reads peak memory and wall time with /usr/bin/time (worked
# out with bc), makes its pictures with python3 and times vips resize (libvips-tools)
# beside bmptool; the other benchmarks compare with Pillow and ImageMagick.
bench=(python3-pil libvips-tools imagemagick time bc)
# cpack -G DEB: dpkg-shlibdeps works out the dependencies, file finds the
# binaries; lintian checks the package.
package=(dpkg-dev file lintian)
# What the installed tree and the package are checked with.
install_checks=(lintian appstream desktop-file-utils man-db groff-base)

case "${1:-}" in
  build) want=("${build[@]}") ;;
  run)   want=("${build[@]}" "${xserver[@]}" "${wayland[@]}") ;;
  test)  want=("${build[@]}" "${xserver[@]}" "${wayland[@]}" "${desktops[@]}" "${tests[@]}" "${package[@]}" "${install_checks[@]}") ;;
  bench) want=("${build[@]}" "${tests[@]}" "${bench[@]}") ;;
  package) want=("${core[@]}" "${package[@]}") ;;
  fuzz)  want=("${fuzz[@]}") ;;
  *) echo "usage: $0 build|test|run|bench|package|fuzz" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
