#!/bin/sh
# Builds the user16 library image from user16.s, user16.def and user16.ld.
# Usage: stub/build.sh [OUTPUT]   (default: stub/user16.dll beside this script)
# Needs Debian's binutils-mingw-w64-i686; CROSS_PREFIX picks other tools.
#
# The output is reproducible: no time stamp in the headers or the export
# table (--no-insert-timestamp), symbols stripped (so no file names), and
# the base and alignments fixed. The bytes still depend on the linker's
# version, which ld writes into the optional header (2.40 on Debian 12).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
output=${1:-"$here/user16.dll"}
cross=${CROSS_PREFIX:-i686-w64-mingw32-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

"${cross}as" -o "$work/user16.o" "$here/user16.s"
"${cross}ld" -shared -s -T "$here/user16.ld" \
    --no-insert-timestamp \
    --image-base 0x10000000 \
    --section-alignment 0x1000 --file-alignment 0x200 \
    --subsystem windows \
    --disable-dynamicbase \
    --entry _DllEntryPoint@12 \
    -o "$work/user16.dll" "$work/user16.o" "$here/user16.def"

cp "$work/user16.dll" "$output"
chmod 644 "$output"
