#!/usr/bin/env bash
# The C twin of each fixture named prints what the fixture expects: its output must be the
# fixture's .out, byte for byte. A fixture whose twin mode has another name is written
# <fixture>=<mode>.
#   twin_check.sh <twin> <fixture directory> <name>...
twin=$1
dir=$2
shift 2
status=0
for entry; do
  name=${entry%%=*}
  mode=${entry#*=}
  if ! "$twin" "$mode" | cmp -s - "$dir/$name.out"; then
    echo "--- $name.out differs from what the twin prints (expected, then the twin's):"
    "$twin" "$mode" | diff -a "$dir/$name.out" - | head -20
    status=1
  fi
done
exit $status
