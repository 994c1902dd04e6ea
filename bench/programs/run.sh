#!/usr/bin/env bash
# Programs through `vesk run` (compile, link the runtime bridge, run in the VM) against their
# Lua twins in bench/vm/ under lua5.4 and LuaJIT's interpreter (-joff), in the same run. Each
# pair must print the same result, or the row says so. Times are the least CPU time (user and
# system) of three whole processes, which a loaded machine disturbs less than wall time; a
# ratio is the other's time over ours, so above 1 means vesk run is faster.
#
# Beside each time: the same program with the optimiser off (VESK_VM_OPT=0) and through the
# checked loop (--fuel with a limit no program reaches), each as its time over the plain
# optimised one: the optimiser's gain and the checked loop's cost.
#
# A second table runs each program at a tenth of its size (fib: 5 less, about a tenth of the
# calls) and prints how much longer the full size takes beside how much more work it is.
#   bench/programs/run.sh <vesk> [name...]
set -u
vesk=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib sieve nbody quicksort strings dispatch match generator)

# Per program: its full size, the size of the shorter run, and the work of the full size over
# that of the shorter (fib: 1.618^5 calls; sieve: n log log n; quicksort: n log n).
declare -A full=([fib]=32 [sieve]=10000000 [nbody]=500000 [quicksort]=1000000 [strings]=1000000
  [dispatch]=5000000 [match]=5000000 [generator]=3000000)
declare -A small=([fib]=27 [sieve]=1000000 [nbody]=50000 [quicksort]=100000 [strings]=100000
  [dispatch]=500000 [match]=500000 [generator]=300000)
declare -A work=([fib]=11.09 [sieve]=10.57 [nbody]=10.00 [quicksort]=12.00 [strings]=10.00
  [dispatch]=10.00 [match]=10.00 [generator]=10.00)

# Least CPU time of three runs of a command, in seconds; its output goes to $out.
best() {
  local b="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >"$out" 2>/dev/null; } 2>&1 ) || { echo failed; return; }
    [ -s "$out" ] || { echo failed; return; }
    t=$(awk -v t="$t" 'BEGIN { split(t, p, " "); print p[1] + p[2] }')
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
  done
  printf '%.3f' "$b"
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%-10s %10s %10s %13s %8s %10s %9s %9s\n' program "vesk run" lua5.4 "luajit -joff" "vs lua" "vs luajit" \
  "opt gain" checked
for n in "${names[@]}"; do
  tv=$(best "$vesk" run "$here/$n.vesk"); rv=$(cat "$out")
  t0=$(VESK_VM_OPT=0 best "$vesk" run "$here/$n.vesk")
  tc=$(best "$vesk" run --fuel 1000000000000000 "$here/$n.vesk")
  gain=-
  cost=-
  if [ "$tv" != failed ]; then
    [ "$t0" = failed ] || gain=$(awk "BEGIN { printf \"%.2fx\", $t0 / ($tv > 0 ? $tv : 0.001) }")
    [ "$tc" = failed ] || cost=$(awk "BEGIN { printf \"%.2fx\", $tc / ($tv > 0 ? $tv : 0.001) }")
  fi
  cols=("$tv")
  ratios=()
  for lua in lua5.4 "luajit -joff"; do
    if ! command -v "${lua%% *}" >/dev/null; then cols+=("-"); ratios+=("-"); continue; fi
    # shellcheck disable=SC2086
    tl=$(best $lua "$here/../vm/$n.lua"); rl=$(cat "$out")
    cols+=("$tl")
    if [ "$tv" = failed ] || [ "$tl" = failed ]; then ratios+=("-"); continue; fi
    ratios+=("$(awk "BEGIN { printf \"%.2fx\", $tl / $tv }")")
    if [ "$rl" != "$rv" ]; then echo "  $n: results differ: vesk run printed \"$rv\", $lua \"$rl\""; status=1; fi
  done
  [ "$tv" = failed ] && status=1
  printf '%-10s %10s %10s %13s %8s %10s %9s %9s\n' "$n" "${cols[0]}" "${cols[1]}" "${cols[2]}" "${ratios[0]}" "${ratios[1]}" \
    "$gain" "$cost"
done

# Start-up: hello world whole, and a generated program of 100k lines whose main prints at
# once, so that its run is about the time to main's first instruction, beside its vesk check.
echo
gen=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$gen"' EXIT
cp -r "$here/lib" "$gen/"
awk 'BEGIN {
  print "import bench from \"lib/bench\";"
  print "fn main() -> i32 {\n    let s = \"{g0(1)}\\n\";\n    bench.print(s);\n    return 0;\n}"
  for (i = 0; i < 12500; i++) {
    printf "fn g%d(x: i64) -> i64 {\n    var a = x + %d;\n    if (a > 100) {\n        a = a - 7;\n    }\n", i, i
    printf "    for (k in 0..3) { a += k; }\n    return a;\n}\n"
  }
}' >"$gen/big.vesk"
th=$(best "$vesk" run "$here/../../examples/hello.vesk")
tc=$(best "$vesk" check "$gen/big.vesk")
tr=$(best "$vesk" run "$gen/big.vesk")
ratio=-
if [ "$tc" != failed ] && [ "$tr" != failed ]; then ratio=$(awk "BEGIN { printf \"%.2fx\", $tr / ($tc > 0 ? $tc : 0.001) }"); fi
printf '%-34s %8s\n' "vesk run examples/hello.vesk" "$th"
printf '%-34s %8s\n' "vesk check, 100k lines" "$tc"
printf '%-34s %8s %8s\n' "vesk run to main, 100k lines" "$tr" "$ratio"

echo
printf '%-10s %10s %10s %10s %10s %8s %8s\n' program size "vesk run" "size" "vesk run" growth work
for n in "${names[@]}"; do
  ts=$(best "$vesk" run "$here/$n.vesk" -- "${small[$n]}")
  tf=$(best "$vesk" run "$here/$n.vesk" -- "${full[$n]}")
  if [ "$ts" = failed ] || [ "$tf" = failed ]; then
    growth=-
    status=1
  else
    growth=$(awk "BEGIN { printf \"%.2fx\", $tf / ($ts > 0 ? $ts : 0.001) }")
  fi
  printf '%-10s %10s %10s %10s %10s %8s %8s\n' "$n" "${small[$n]}" "$ts" "${full[$n]}" "$tf" "$growth" "${work[$n]}x"
done
exit $status
