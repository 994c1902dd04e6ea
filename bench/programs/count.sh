#!/usr/bin/env bash
# The programs of run.sh counted instead of timed: the instructions each whole process runs
# under valgrind's callgrind, which a loaded machine does not disturb. Columns as in run.sh:
# vesk run, lua5.4, luajit -joff, the ratios (the other's count over ours), the optimiser's
# gain (VESK_VM_OPT=0 over the optimised count) and the checked loop's cost (--fuel over the
# plain count). Counts are millions of instructions; they stand in for the times as long as
# the programs stay bound by their instructions, which an interpreter's loops are.
#   bench/programs/count.sh <vesk> [name...]
set -u
vesk=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib sieve nbody quicksort strings dispatch match generator)
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
# Under valgrind vesk cannot find its home through its own path: run it from the checkout, where
# it finds the runtime sources under the working directory.
cd "$here/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Millions of instructions of one run (its label, then the command), written to $work/<label>.
count() {
  local label=$1
  shift
  if valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >"$work/$label.out" 2>"$work/$label.err" &&
    [ -s "$work/$label.out" ]; then
    awk '/Collected :/ { printf "%.1f", $4 / 1e6 }' "$work/$label.err" >"$work/$label"
  else
    echo failed >"$work/$label"
  fi
}

# Every run at once, at most as many at a time as the machine's processors over four.
jobs_max=$(( $(nproc) / 4 ))
[ "$jobs_max" -ge 1 ] || jobs_max=1
for n in "${names[@]}"; do
  for run in vesk opt0 checked lua luajit; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
    case $run in
    vesk) count "$n.vesk" "$vesk" run "$here/$n.vesk" & ;;
    opt0) VESK_VM_OPT=0 count "$n.opt0" "$vesk" run "$here/$n.vesk" & ;;
    checked) count "$n.checked" "$vesk" run --fuel 1000000000000000 "$here/$n.vesk" & ;;
    lua) if command -v lua5.4 >/dev/null; then count "$n.lua" lua5.4 "$here/../vm/$n.lua" & fi ;;
    luajit) if command -v luajit >/dev/null; then count "$n.luajit" luajit -joff "$here/../vm/$n.lua" & fi ;;
    esac
  done
done
wait

ratio() { # other over ours, or - when either failed or is missing
  local a b
  a=$(cat "$work/$1" 2>/dev/null || echo failed)
  b=$(cat "$work/$2" 2>/dev/null || echo failed)
  if [ "$a" = failed ] || [ "$b" = failed ]; then echo -; else awk "BEGIN { printf \"%.2fx\", $a / $b }"; fi
}
status=0
printf '%-10s %10s %10s %13s %8s %10s %9s %9s\n' program "vesk run" lua5.4 "luajit -joff" "vs lua" "vs luajit" \
  "opt gain" checked
for n in "${names[@]}"; do
  for side in lua luajit; do
    if [ -f "$work/$n.$side.out" ] && ! cmp -s "$work/$n.vesk.out" "$work/$n.$side.out"; then
      echo "  $n: results differ between vesk run and $side"
      status=1
    fi
  done
  [ "$(cat "$work/$n.vesk")" = failed ] && status=1
  printf '%-10s %10s %10s %13s %8s %10s %9s %9s\n' "$n" "$(cat "$work/$n.vesk")" "$(cat "$work/$n.lua" 2>/dev/null || echo -)" \
    "$(cat "$work/$n.luajit" 2>/dev/null || echo -)" "$(ratio "$n.lua" "$n.vesk")" "$(ratio "$n.luajit" "$n.vesk")" \
    "$(ratio "$n.opt0" "$n.vesk")" "$(ratio "$n.checked" "$n.vesk")"
done
exit $status
