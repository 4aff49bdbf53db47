#!/usr/bin/env bash
# Runs the README's two recipes (run_readme_recipe.sh, in
# BUILD_DIR/package-recipe: a build of its own, without tests): the Debian
# package, checked here: dependencies computed from the binaries, the control
# fields, the same files `cmake --install` puts under /usr, no lintian error
# or warning, and dependencies that the installed packages meet; and the
# install from source for oneself, which must put those files under
# ~/.local. Exits 77 (skipped) where lintian is not installed.
#
# Usage: check_debian_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (tools/deps.sh test installs it); the package was neither built nor checked"
  exit 77
fi

work=$(mktemp -d /tmp/lucenta12-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

recipe=$build/package-recipe
deb=$("$here/run_readme_recipe.sh" "$source" "$recipe" "From the Debian package")
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lucenta12 ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Version)" ] || fail "no Version"
field Description | sed -n '2p' | grep -q . || fail "the Description has no long part"

# The dependencies come from the libraries the two programs link, with the
# lowest versions the binaries need where the libraries say, and Qt's Wayland
# platform plugin, which no binary links.
depends=$(field Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libxcb1 libxcb-shape0 qt6-wayland; do
  grep -qxF "$library" <<<"$names" || fail "Depends lacks $library"
done
grep -qE "(^|, )libqt6widgets6 \(>= [0-9]" <<<"$depends" || fail "Depends gives no version of libqt6widgets6"

# The package holds what `cmake --install` installs, under /usr, and nothing else.
if ! diff -u <(sed 's|^|usr/|' "$here/installed_files.txt") \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | sort) >"$work/files.diff"; then
  fail "package contents differ from installed_files.txt (- expected, + packaged):"
  cat "$work/files.diff" >&2
fi

# lintian's verdict, shown whole; the package passes with no error and no warning.
status=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.out" | sed 's/^/lintian: /' || true
[ "$status" -eq 0 ] || fail "lintian exited with $status"

# What is installed here meets the dependencies, versions included, so dpkg -i
# would configure the package. (dpkg --dry-run -i stops before it looks at
# them; dpkg-checkbuilddeps checks any relation against the installed packages
# and wants a control file, even an empty one.)
printf 'Source: lucenta12\n\nPackage: lucenta12\nArchitecture: any\n' >"$work/control"
if ! dpkg-checkbuilddeps -I -d "$depends" "$work/control" >"$work/deps.out" 2>&1; then
  fail "the dependencies are not met here:"
  cat "$work/deps.out" >&2
fi

# The install from source, for oneself: the same files under ~/.local.
rm -rf "$recipe/home/.local"
"$here/run_readme_recipe.sh" "$source" "$recipe" "From source"
if ! diff -u "$here/installed_files.txt" <(cd "$recipe/home/.local" && find . -type f -o -type l | sed 's|^\./||' | sort) \
    >"$work/local.diff"; then
  fail "the install under ~/.local differs from installed_files.txt (- expected, + installed):"
  cat "$work/local.diff" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the package failed" >&2
  exit 1
fi
echo "package checks passed"
