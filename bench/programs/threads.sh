#!/usr/bin/env bash
# Thread runtime throughput: bench/programs/threads.vesk under `vesk run` (the standard
# library's threads module over the runtime bridge, in the VM) beside its C twin, a pthread
# pool of the same shape built by gcc -O2 (bench/programs/c/threads.c), in the same run. Each
# side times its own two phases: n empty tasks submitted and delivered (100,000 unless given),
# and n/100 nested fans (a task fanning over 10 pieces that fan over 10: 111 tasks and pieces
# each). Best of three processes per phase; rates are tasks (and pieces) per second and the
# ratio is ours over the twin's, so above 1 means vesk run is faster. Both must print the same
# counts, or the row says so.
#   bench/programs/threads.sh <vesk> [n]
set -u
vesk=$1
n=${2:-100000}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Least nanoseconds of each phase over three runs: "<tasks ns> <fans ns> <counts...>".
best() {
  local bt="" bf="" line t f rest
  for _ in 1 2 3; do
    line=$("$@") || { echo "failed"; return; }
    read -r t f rest <<<"$line"
    if [ -z "$bt" ] || [ "$t" -lt "$bt" ]; then bt=$t; fi
    if [ -z "$bf" ] || [ "$f" -lt "$bf" ]; then bf=$f; fi
  done
  echo "$bt $bf $rest"
}

rate() { awk -v c="$1" -v ns="$2" 'BEGIN { printf "%.0f", c / (ns / 1e9) }'; }

status=0
read -r vt vf vrest <<<"$(best "$vesk" run "$here/threads.vesk" -- "$n")"
[ "$vt" = failed ] && { echo "vesk run failed"; exit 1; }
fans=$((n / 100))
pieces=$((fans * 111))
have_c=0
if command -v gcc >/dev/null && gcc -O2 -pthread -o "$dir/threads" "$here/c/threads.c"; then
  read -r ct cf crest <<<"$(best "$dir/threads" "$n")"
  [ "$ct" != failed ] && have_c=1
fi
printf '%-32s %14s %14s %8s\n' "" "vesk run /s" "gcc pthread /s" ratio
row() {
  local name=$1 count=$2 tv=$3 tc=$4
  if [ $have_c = 1 ]; then
    printf '%-32s %14s %14s %8s\n' "$name" "$(rate "$count" "$tv")" "$(rate "$count" "$tc")" \
      "$(awk -v a="$tc" -v b="$tv" 'BEGIN { printf "%.2fx", a / b }')"
  else
    printf '%-32s %14s %14s %8s\n' "$name" "$(rate "$count" "$tv")" - -
  fi
}
row "$n empty tasks" "$n" "$vt" "${ct:-}"
row "$fans nested fans ($pieces pieces)" "$pieces" "$vf" "${cf:-}"
if [ $have_c = 1 ] && [ "$vrest" != "$crest" ]; then
  echo "  counts differ: vesk run printed \"$vrest\", the twin \"$crest\""
  status=1
fi
[ $have_c = 1 ] || echo "gcc is not installed or the twin did not build: no ratio"
exit $status
