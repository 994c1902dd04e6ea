#!/usr/bin/env bash
# VESK_TIMING: every phase of a compile of several modules prints its line, and the compile
# ends with the totals of its phases; without the variable nothing is printed. With a passing
# test file, the native test child times each of its steps too, and the file still passes.
#   timing_lines.sh <vesk> <root.vesk> [<test.vesk>]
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
[ $# -ge 3 ] || exit 0
# The child's report as the parent reads it: both streams in one.
err=$(VESK_TIMING=1 "$1" test "$3" --run-backend native 2>&1)
[ $? = 0 ] || fail "the native child failed"
for step in compile 'link runtime' dce 'emit executable' 'write program' 'run tests'; do
  echo "$err" | grep -qE "^\[timing\] test: $step +[0-9]+ ms$" || fail "no line of the step '$step'"
done
# The last after a record marker of its own, which the parent skips with it.
echo "$err" | grep -B1 '^\[timing\] test: run tests' | head -1 | grep -q $'^\x1e@@vesk-test record$' \
  || fail "the last step's line does not follow a record marker"
err=$(VESK_TIMING=1 "$1" test "$3" 2>/dev/null)
[ $? = 0 ] || fail "the file does not pass with VESK_TIMING"
