#!/usr/bin/env bash
# Runs one of the README's recipes as it stands there (the first indented
# block under the heading named) in WORK_DIR, a tree of links to the
# source's top-level entries, so that its `-S .` and `build` are WORK_DIR's
# own and the source tree is left alone; HOME is WORK_DIR/home, so that `~`
# lands there too. Two kinds of line are not run: `tools/deps.sh GROUP`,
# which installs with apt-get (the group is only looked up: CI's
# `tools/deps.sh test` installs what the package group does), and `sudo ...`,
# which would change the machine. Prints the path of the package file the
# recipe says it writes, if it names one, and fails when the recipe fails or
# writes another.
#
# Usage: run_readme_recipe.sh SOURCE_DIR WORK_DIR HEADING
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
heading=$3

recipe=$(awk -v heading="$heading" '$0 == "### " heading { found = 1; next }
              found && /^    / { inblock = 1; print substr($0, 5); next }
              inblock { exit }' "$source/README.md")
[ -n "$recipe" ] || { echo "FAIL: no recipe under \"$heading\" in the README" >&2; exit 1; }

for entry in "$source"/* "$source"/.clang-format; do
  name=$(basename "$entry")
  case $name in build* | out) continue ;; esac  # build trees, the recipe's among them
  [ -e "$work/$name" ] || ln -s "$entry" "$work/"
done
mkdir -p "$work/home"

deb=
while IFS= read -r line; do
  command=$(sed 's/[[:space:]]*#.*$//' <<<"$line")
  case $command in
    "tools/deps.sh "*)
      group=${command#tools/deps.sh }
      grep -q "^ *$group)" "$source/tools/deps.sh" || { echo "FAIL: tools/deps.sh has no group $group" >&2; exit 1; }
      continue ;;
    sudo*) continue ;;
  esac
  # The file the recipe says a line writes.
  if [[ $line =~ writes\ ([^ ]+\.deb) ]]; then deb=${BASH_REMATCH[1]}; fi
  echo "recipe: $command" >&2
  (cd "$work" && HOME="$work/home" bash -c "$command") >>"$work/recipe.log" 2>&1 || {
    tail -n 40 "$work/recipe.log" >&2
    echo "FAIL: the recipe's \"$command\" failed" >&2
    exit 1
  }
done <<<"$recipe"

if [ -n "$deb" ]; then
  [ -f "$work/$deb" ] || { echo "FAIL: the recipe wrote no $deb:" $(ls "$work"/build/*.deb 2>/dev/null) >&2; exit 1; }
  echo "$work/$deb"
fi
