#!/usr/bin/env bash
# form_geometry.sh DESCRIPTION - prints where a form description places the
# form and its components, as shell assignments for eval:
#
#   Form1_Left=133 Form1_Top=100 Form1_ClientWidth=260 ... Button1_Left=143 ...
#
# (component name, "_", property) for every integer Left, Top, Width, Height,
# ClientWidth and ClientHeight. Scripts that need to find the form or a
# control on the screen read it from here rather than repeating the numbers.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DESCRIPTION" >&2; exit 2; }
awk '
  $1 == "//" { next }
  $1 == "object" { name = $2; sub(/:$/, "", name); path[++depth] = name; next }
  $1 == "end" && NF == 1 { depth--; next }
  depth > 0 && $2 == "=" && $1 ~ /^(Left|Top|Width|Height|ClientWidth|ClientHeight)$/ && $3 ~ /^-?[0-9]+$/ &&
      path[depth] ~ /^[A-Za-z_][A-Za-z0-9_]*$/ {
    print path[depth] "_" $1 "=" $3
  }
' "$1"
