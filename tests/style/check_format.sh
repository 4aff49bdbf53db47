#!/bin/sh
# Every C++ file of the tree in the style .clang-format describes; names the
# files that are not (clang-format -i FILE fixes one).
set -u
cd "$1" || exit 2
status=0
for file in $(git ls-files '*.cpp' '*.h'); do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || {
    echo "not formatted: $file"
    status=1
  }
done
exit $status
