#!/usr/bin/env bash
# File throughput through the runtime bridge: bench/programs/rt_files.vesk built for Linux by
# vesk build (the bridge linked in) beside its C twin built by gcc -O2 (c/rt_files.c), which
# makes the same system calls, in the same run. Each writes a file of n MiB (256 unless given)
# and reads it back, in 64 KiB calls and then in 1 MiB calls, timing each phase; the best of
# five runs of each, taken in turns, is shown as MiB/s, and the ratio is the twin's time over
# ours (above 1: the bridge is faster; the goal is 0.9 or more). Then the same at a tenth of the
# size: each phase of the whole size should take about ten times as long (the last column).
# Both must read back the same sum, or the row says so. The file lives in a temporary directory
# (TMPDIR).
#   bench/programs/rt_files.sh <vesk> [MiB]
set -u
vesk=$1
mib=${2:-256}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$vesk" build "$here/rt_files.vesk" -o "$dir/vesk_files" >/dev/null || { echo "rt_files.vesk did not build"; exit 1; }
command -v gcc >/dev/null && gcc -O2 -o "$dir/c_files" "$here/c/rt_files.c" || { echo "the C twin did not build"; exit 1; }

# The least time of each phase over five runs of each program, taken in turns, as
# "<vesk phases...> <twin phases...> <vesk sum> <twin sum>".
best() {
  local size=$1 v=() c=() vs cs line i
  for _ in 1 2 3 4 5; do
    for side in vesk c; do
      line=$("$dir/${side}_files" "$dir/file" "$size") || { echo failed; return; }
      read -r -a got <<<"$line"
      for i in 0 1 2 3; do
        if [ "$side" = vesk ]; then
          if [ -z "${v[$i]:-}" ] || [ "${got[$i]}" -lt "${v[$i]}" ]; then v[$i]=${got[$i]}; fi
          vs=${got[4]}
        else
          if [ -z "${c[$i]:-}" ] || [ "${got[$i]}" -lt "${c[$i]}" ]; then c[$i]=${got[$i]}; fi
          cs=${got[4]}
        fi
      done
    done
  done
  echo "${v[*]} ${c[*]} $vs $cs"
}

read -r -a big <<<"$(best "$mib")"
[ "${big[0]}" = failed ] && { echo "a run failed"; exit 1; }
small_mib=$(( mib / 10 ))
[ "$small_mib" -lt 1 ] && small_mib=1
read -r -a small <<<"$(best "$small_mib")"
[ "${small[0]}" = failed ] && { echo "a run failed"; exit 1; }
printf '%-22s %12s %12s %8s %14s\n' "$mib MiB" "bridge MiB/s" "gcc MiB/s" ratio "x$(( mib / small_mib )) size"
names=("write, 64 KiB calls" "read, 64 KiB calls" "write, 1 MiB calls" "read, 1 MiB calls")
for i in 0 1 2 3; do
  awk -v name="${names[$i]}" -v m="$mib" -v tv="${big[$i]}" -v tc="${big[$((i + 4))]}" -v sv="${small[$i]}" \
    'BEGIN { printf "%-22s %12.0f %12.0f %7.2fx %13.1fx\n", name, m / (tv / 1e9), m / (tc / 1e9), tc / tv, tv / sv }'
done
status=0
if [ "${big[8]}" != "${big[9]}" ] || [ "${small[8]}" != "${small[9]}" ]; then
  echo "  the sums differ: the bridge read ${big[8]} (${small[8]}), the twin ${big[9]} (${small[9]})"
  status=1
fi
exit $status
