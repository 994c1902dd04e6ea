#!/usr/bin/env bash
# A chain of 4096 modules checks; one more is refused at the import that would make the 4097th,
# in plain text and in JSON.
#   module_limit.sh <vesk>
set -u
vesk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"${VESK_PYTHON:-python3}" - <<'PY'
n = 4097
for i in range(n):
    nxt = 'import m%d from "./m%d";\n' % (i + 1, i + 1) if i + 1 < n else ''
    open('m%d.vesk' % i, 'w').write(nxt + 'pub fn g%d() -> i32 { return 1; }\n' % i)
PY
out=$("$vesk" check m0.vesk 2>&1)
want="m4095.vesk:1:8: error: too many modules (max 4096): a program holds at most 4096 modules; join some into one"
[ "$out" = "$want" ] || { echo "4097 modules: expected '$want', got:"; echo "$out" | head -5; exit 1; }
out=$("$vesk" --diag json check m0.vesk 2>&1)
want='{"file":"m4095.vesk","line":1,"col":8,"severity":"error","message":"too many modules (max 4096): a program holds at most 4096 modules; join some into one","hint":""}'
[ "$out" = "$want" ] || { echo "4097 modules in JSON: expected '$want', got:"; echo "$out" | head -5; exit 1; }
rm m4096.vesk
printf 'pub fn g4095() -> i32 { return 1; }\n' >m4095.vesk
out=$("$vesk" check m0.vesk 2>&1)
[ "$out" = "OK" ] || { echo "4096 modules: expected OK, got:"; echo "$out" | head -5; exit 1; }
