#!/usr/bin/env bash
# Float text: 10^6 doubles formatted by interpolation in the VM (stdlib conv, the shortest
# round-trip digits) against lua5.4's string.format("%.17g") over the same doubles, in the same
# run. Each side times only its formatting loop, best of three processes; the ratio is Lua's
# time over ours, so above 1 means the VM is faster. The two sides write different texts (the
# shortest digits against 17 of them), so only their values agree, not their byte counts.
#   bench/programs/floats.sh <vesk> [count]
set -u
vesk=$1
n=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)

best() {
  local b="" line t
  for _ in 1 2 3; do
    line=$("$@") || { echo "failed"; return; }
    t=${line%% *}
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b ${line#* }"
}

read -r tv bv <<<"$(best "$vesk" run "$here/floats.vesk" -- "$n")"
printf '%-28s %12s %12s\n' "" "ms" "bytes"
printf '%-28s %12.1f %12s\n' "vesk run (shortest)" "$(awk "BEGIN { print $tv / 1e6 }")" "$bv"
if ! command -v lua5.4 >/dev/null; then
  echo "lua5.4 is not installed: no ratio"
  exit 0
fi
read -r tl bl <<<"$(best lua5.4 "$here/../vm/floats.lua" "$n")"
printf '%-28s %12.1f %12s\n' 'lua5.4 string.format %.17g' "$(awk "BEGIN { print $tl / 1e6 }")" "$bl"
printf 'ratio (lua5.4 / vesk run): %.2fx\n' "$(awk "BEGIN { print $tl / $tv }")"
