#!/usr/bin/env bash
# A module path that resolves to a file vesk will not read (a sparse file past the 256 MiB a
# source may hold, refused before a byte is read) is reported at the import, plain and as JSON.
#   unreadable_module.sh <vesk>
set -u
vesk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf '// the module below resolves but does not read\nimport big from "./big";\nfn main() -> i32 { return 0; }\n' >main.vesk
truncate -s 3G big.vesk || { echo "cannot make a sparse file here"; exit 1; }
out=$("$vesk" check main.vesk 2>&1)
rc=$?
want="main.vesk:2:8: error: 'big.vesk' is too large: a source file holds at most 256 MiB | import big from \"./big\";"
[ "$out" = "$want" ] && [ "$rc" = 1 ] || { echo "expected '$want' and status 1, got status $rc:"; echo "$out"; exit 1; }
out=$("$vesk" check --diag json main.vesk 2>&1)
want='{"file":"main.vesk","line":2,"col":8,"severity":"error","message":"'"'"'big.vesk'"'"' is too large: a source file holds at most 256 MiB","hint":""}'
[ "$out" = "$want" ] || { echo "expected '$want', got:"; echo "$out"; exit 1; }
