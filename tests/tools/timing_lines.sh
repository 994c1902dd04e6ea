#!/usr/bin/env bash
# VESK_TIMING: every phase of a compile of several modules prints its line, and the compile
# ends with the totals of its phases; without the variable nothing is printed.
#   timing_lines.sh <vesk> <root.vesk>
set -u
err=$(VESK_TIMING=1 "$1" run "$2" 2>&1 >/dev/null)
fail() { echo "$1"; echo "$err"; exit 1; }
for phase in parse '  stubs' '  comptime' '  style' '  typecheck' prepare lower; do
  echo "$err" | grep -qE "^\[timing\]   $phase +[0-9]+ ms  " || fail "no line of the phase '$phase'"
done
echo "$err" | grep -vE '^\[timing\]   [ a-z_]+ +[0-9]+ ms  ' | grep -vE '^\[timing\] compile totals:( [a-z_]+ [0-9]+)+ ms$' \
  | grep -q . && fail "a line of another form"
[ "$(echo "$err" | grep -c '^\[timing\] compile totals:')" = 1 ] || fail "not one totals line"
quiet=$("$1" run "$2" 2>&1 >/dev/null)
[ -z "$quiet" ] || { echo "printed without VESK_TIMING: $quiet"; exit 1; }
