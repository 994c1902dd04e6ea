#!/usr/bin/env bash
# What the VM's fault sites cost: the programs of run.sh through the plain loop of <vesk> and of
# the same sources built without fault sites (-DVESK_VM_NO_FAULT_SITES, under
# build/bench-nofaults). Per program: the instructions the plain loop and what it calls ran at
# the shorter size of run.sh (callgrind, when valgrind is installed), which do not move with
# the machine's load or the code's placement, and the least CPU time of five whole processes of
# each at the full size, alternated; a ratio is with the fault sites over without, so above 1 means
# they cost. The placement of the loop's code alone moves these times by tens of percent
# (a build with -falign-labels=32 shows it), so it is the instructions that weigh the sites.
#   bench/programs/fault_cost.sh <vesk> [name...]
set -u
vesk=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib sieve nbody quicksort strings dispatch match generator)
declare -A small=([fib]=27 [sieve]=1000000 [nbody]=50000 [quicksort]=100000 [strings]=100000
  [dispatch]=500000 [match]=500000 [generator]=300000)

plain=$top/build/bench-nofaults
cmake -S "$top" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF \
  -DVESK_CORE_OPTIONS=-DVESK_VM_NO_FAULT_SITES >/dev/null || exit 1
cmake --build "$plain" -j 3 --target vesk >/dev/null || exit 1
other=$plain/vesk

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Instructions of the plain loop for one run, or "-".
instructions() {
  command -v valgrind >/dev/null || { echo -; return; }
  valgrind --tool=callgrind --toggle-collect='vm_loop_plain*' --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $4; found = 1 } END { if (!found) print "-" }'
}
# Least CPU time (user and system) of five runs of each of two commands, alternated.
times() {
  local a="" b="" t
  for _ in 1 2 3 4 5; do
    t=$( { TIMEFORMAT='%3U %3S'; time "$vesk" run "$@" >"$out" 2>/dev/null; } 2>&1 | awk '{ print $1 + $2 }')
    if [ -z "$a" ] || awk "BEGIN { exit !($t < $a) }"; then a=$t; fi
    t=$( { TIMEFORMAT='%3U %3S'; time "$other" run "$@" >"$out" 2>/dev/null; } 2>&1 | awk '{ print $1 + $2 }')
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
  done
  echo "$a $b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.3f", a / b }'; }

printf '%-10s %8s %14s %14s %7s %8s %8s %7s\n' program size "instr (sites)" "instr (none)" ratio "s sites" "s none" ratio
for n in "${names[@]}"; do
  size=${small[$n]}
  is=$(instructions "$vesk" run "$here/$n.vesk" -- "$size")
  ip=$(instructions "$other" run "$here/$n.vesk" -- "$size")
  read -r ts tp <<<"$(times "$here/$n.vesk")"
  printf '%-10s %8s %14s %14s %7s %8s %8s %7s\n' "$n" "$size" "$is" "$ip" "$(ratio "$is" "$ip")" "$ts" "$tp" \
    "$(ratio "$ts" "$tp")"
done
