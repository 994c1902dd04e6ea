#!/usr/bin/env bash
# Programs through `vesk run` (compile, link the runtime bridge, run in the VM) against their
# Lua twins in bench/vm/ under lua5.4 and LuaJIT's interpreter (-joff), in the same run. Each
# pair must print the same result, or the row says so. Times are the best of three whole
# processes; a ratio is the other's time over ours, so above 1 means vesk run is faster.
#   bench/programs/run.sh <vesk> [name...]
set -u
vesk=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib sieve nbody quicksort strings)

# Best wall time of three runs of a command, in seconds; its output goes to $out.
best() {
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    "$@" >"$out" 2>/dev/null || { echo failed; return; }
    e=$(date +%s.%N)
    t=$(awk "BEGIN { print $e - $s }")
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
  done
  printf '%.3f' "$b"
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%-10s %10s %10s %13s %8s %10s\n' program "vesk run" lua5.4 "luajit -joff" "vs lua" "vs luajit"
for n in "${names[@]}"; do
  tv=$(best "$vesk" run "$here/$n.vesk"); rv=$(cat "$out")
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
  printf '%-10s %10s %10s %13s %8s %10s\n' "$n" "${cols[0]}" "${cols[1]}" "${cols[2]}" "${ratios[0]}" "${ratios[1]}"
done
exit $status
