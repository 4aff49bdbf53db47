#!/bin/sh
# Keeps the README's commands from going stale. Every command the README
# shows (its indented blocks) must stand in the list below, word for word and
# in the same order, and each is checked as its kind says:
#   ci        the test command itself: CI runs it
#   package   the install recipes: ctest's install.debian_package runs them
#             as the README has them (tests/install/run_readme_recipe.sh);
#             here the -D options of their configure lines are looked up
#   noop      builds what the test build already has (a no-op there): the
#             build must succeed, and the label must select tests
#   usage     bmptool's usage lines: the same as `bmptool --help` prints
#   exists    a script or program of the tree and the options the README
#             gives it: the file is there and names each option
#   target    built by a CMake target of the tree: the target exists, and the
#             options the README gives it appear in its sources
# Usage: check_readme_commands.sh SOURCE_DIR BUILD_DIR
set -u
source=$1
build=$2
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# kind | command, as the README has them, in its order.
listed() {
  cat <<'LIST'
ci | ./test.sh
exists | ./run.sh
exists | ./run.sh --composite
noop | cmake --build build --target toolkit_test && ctest --test-dir build -L unit
package | tools/deps.sh package
package | cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUCENTA_BENCH=OFF -DBUILD_TESTING=OFF
package | cmake --build build -j"$(nproc)"
package | (cd build && cpack -G DEB)
package | sudo apt install ./build/lucenta12_1.0.0.4_amd64.deb
package | cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUCENTA_BENCH=OFF -DBUILD_TESTING=OFF
package | cmake --build build -j"$(nproc)"
package | sudo cmake --install build --strip
package | cmake --install build --strip --prefix ~/.local
usage | bmptool table DEST SRC FILTER [--centered]
usage | bmptool resample IN OUT WIDTH HEIGHT [FILTER] [--mask MASK] [--max-pixels N]
usage | bmptool mask IN OUT MASK [--key 0x100010] [--max-pixels N]
usage | bmptool blend SOURCE BACKGROUND OUT TOP LEFT [--mask MASK] [--key 0x100010] [--desktop WxH] [--max-pixels N]
usage | bmptool --help | --version | COMMAND --help
target | cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
target | cmake --build build-bench --target toolkit_bench
target | build-bench/bench/toolkit_bench
target | build-bench/bench/toolkit_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
exists | bench/compare.sh [--repeats N]
target | build-bench/bench/resample_versus [--rounds N] [--wall] [--random N [--seed S]]
target | build-bench/bench/resample_costs [--cases N] [--seed S] [--check]
exists | bench/bmptool_stream.sh
target | cmake --build build-bench --target Lucenta12 minimal_qt
exists | bench/startup.py build-bench/app/Lucenta12 --runs 31 floor@build-bench/bench/minimal_qt: snapshot: floorC@build-bench/bench/minimal_qt:DISPLAY=:1 layered:DISPLAY=:1
target | cmake --build build --target startup_figures layered_figures snapshot_figures x11support_measure
target | build/bench/startup_figures [RUNS]
target | build/bench/layered_figures [RUNS]
target | build/bench/snapshot_figures [--drags N] [--idle-seconds S] [--clicks N]
target | build/bench/x11support_measure
exists | bench/idle_wakeups.py PROGRAM... [--seconds 10]
target | cmake -S . -B build-long -DLUCENTA_TOOLKIT_ONLY=ON -DLUCENTA_LONG_TESTS=ON
target | cmake --build build-long --target kernel_sine_check
target | ctest --test-dir build-long -L long --output-on-failure
exists | tests/fuzz/run.sh
exists | FUZZ_RUNS=5000000 tests/fuzz/run.sh
exists | FUZZ_RUNS=-1 FUZZ_SECONDS=60 tests/fuzz/run.sh
exists | FUZZ_TARGETS=toolkit tests/fuzz/run.sh
exists | tests/fuzz/run.sh --merge
LIST
}

# The README's commands: the lines of its indented blocks that follow a blank
# line (tables and wrapped prose left out), continuations joined, comments
# and white space at the ends dropped.
readme_commands() {
  awk '
    /^    [^ |]/ && blank { inblock = 1 }
    /^    / && inblock { line = $0; sub(/^ +/, "", line) }
    !/^    / { inblock = 0 }
    { blank = ($0 ~ /^$/) }
    inblock && line != "" {
      sub(/[ \t]+#.*$/, "", line)
      if (pending != "") { line = pending " " line; pending = "" }
      if (line ~ /\\$/) { sub(/[ \t]*\\$/, "", line); pending = line }
      else { gsub(/[ \t]+/, " ", line); print line }
      line = ""
    }' "$source/README.md"
}

commands=$(mktemp)
trap 'rm -f "$commands"' EXIT
listed | sed 's/^[a-z]* | //' >"$commands"
if ! readme_commands | diff -u "$commands" - >/dev/null; then
  fail "the README's commands and this script's list differ (- listed here, + in the README):"
  readme_commands | diff -u "$commands" - | sed -n '3,$p'
fi

# Long options a command gives (--name), one a line.
options() { printf '%s\n' "$1" | grep -o -- '--[a-z][a-z0-9_-]*' | sort -u; }
# Each -D setting of a configure line names a variable the tree uses (or
# CMake's own CMAKE_*).
tree_options() {
  for option in $(printf '%s\n' "$1" | grep -o -- '-D[A-Z_]*'); do
    case $option in -DCMAKE_*) continue ;; esac
    grep -rq --include=CMakeLists.txt -- "${option#-D}" "$source" || fail "$1: ${option#-D} is no option of the tree"
  done
}
# The first word naming a file of the tree.
script_of() {
  for word in $1; do
    case $word in *=*) continue ;; esac
    echo "${word#./}"
    return
  done
}

# Its usage with the lines joined (a long one wraps).
bmptool_help=$("$build/tools/bmptool" --help 2>&1 | tr -s "\n " "  ") || fail "bmptool --help failed"

listed | while IFS='|' read -r kind command; do
  kind=$(echo $kind)
  command=${command# }
  case $kind in
    ci) [ -x "$source/test.sh" ] || fail "test.sh is not there" ;;
    package)
      case $command in
        *deps.sh*) grep -q '^ *package)' "$source/tools/deps.sh" || fail "tools/deps.sh has no group package" ;;
        "cmake -S"*) tree_options "$command" ;;
      esac ;;
    noop)
      # Cheap where the test build has it already: nothing to do.
      target=$(printf '%s\n' "$command" | sed -n 's/.*--target \([a-z_]*\).*/\1/p')
      cmake --build "$build" --target "$target" >/dev/null 2>&1 || fail "$command: the build failed"
      label=$(printf '%s\n' "$command" | sed -n 's/.* -L \([a-z]*\).*/\1/p')
      count=$(ctest --test-dir "$build" -N -L "$label" | sed -n 's/^Total Tests: //p')
      [ "${count:-0}" -gt 0 ] || fail "$command: no test is labelled $label" ;;
    usage)
      printf '%s\n' "$bmptool_help" | grep -qF -- "${command#bmptool }" ||
        fail "$command: not in bmptool --help" ;;
    exists)
      file=$source/$(script_of "$command")
      [ -f "$file" ] || fail "$command: $file is not there"
      for option in $(options "$command"); do
        grep -q -- "$option" "$file" || fail "$command: $file knows no $option"
      done ;;
    target)
      case $command in
        "cmake -S"*)
          tree_options "$command"
          continue ;;
        "cmake --build"*)
          for name in $(printf '%s\n' "$command" | sed 's/.*--target //'); do
            grep -rq --include=CMakeLists.txt "add_executable($name " "$source" || fail "$command: no target $name"
          done
          continue ;;
        "ctest"*)
          label=$(printf '%s\n' "$command" | sed -n 's/.* -L \([a-z]*\).*/\1/p')
          grep -rq --include=CMakeLists.txt "LABELS $label" "$source" || fail "$command: no test is labelled $label"
          continue ;;
        *) names=$(basename "$(script_of "$command")") ;;
      esac
      for name in $names; do
        definition=$(grep -rl --include=CMakeLists.txt "add_executable($name " "$source")
        [ -n "$definition" ] || { fail "$command: no target $name"; continue; }
        sources=$(dirname "$definition")
        for option in $(options "$command"); do
          case $option in --benchmark_*) continue ;; esac  # Google Benchmark's own
          grep -rq -- "$option" "$sources" || fail "$command: the sources of $name know no $option"
        done
      done ;;
    *) fail "unknown kind $kind" ;;
  esac
  [ $status -eq 0 ] || exit 1
done || status=1

[ $status -eq 0 ] && echo "every command of the README is listed and checked"
exit $status
