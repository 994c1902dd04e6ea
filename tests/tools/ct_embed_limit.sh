#!/usr/bin/env bash
# @embed at its limits: a file of exactly 16777216 bytes embeds, one byte more is refused, and a
# path longer than 511 bytes is refused before anything is opened.
#   ct_embed_limit.sh <vesk>
set -u
vesk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch LICENSE
fail=0
expect() {  # name, expected exit status, expected standard error
  local name=$1 rc=$2 err=$3
  "$vesk" check "$name.vesk" >"$name.out" 2>"$name.err"
  local got=$?
  if [ "$got" != "$rc" ] || [ "$(cat "$name.err")" != "$err" ]; then
    echo "$name: exit $got (expected $rc), stderr:"; cat "$name.err"; echo "expected: $err"
    fail=1
  fi
}
head -c 16777216 /dev/zero >exact.bin
head -c 16777217 /dev/zero >over.bin
printf '@vesk const D = @embed("./exact.bin");\nfn main() -> i32 { return 0; }\n' >exact.vesk
printf '@vesk const D = @embed("./over.bin");\nfn main() -> i32 { return 0; }\n' >over.vesk
long=$(printf 'a%.0s' $(seq 1 520))
printf '@vesk const D = @embed("./%s");\nfn main() -> i32 { return 0; }\n' "$long" >long.vesk
expect exact 0 ""
expect over 1 'over.vesk:1:17: error: @embed: file too large (max 16MB) | @vesk const D = @embed("./over.bin");'
# The line shown is cut to its first 160 bytes.
expect long 1 "long.vesk:1:17: error: @embed path too long | @vesk const D = @embed(\"./${long:0:134}..."
exit $fail
