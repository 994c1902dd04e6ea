#!/usr/bin/env bash
# A compile that runs out of memory on one cause says so once: a string of 100 000 pieces,
# lowered with little memory to spare, gave one "out of memory" report per piece left, each
# with its 600 KB source line (gigabytes of standard error). Such a sum now lowers in memory
# that grows with its length, so the case is a million pieces (6 MB on one line, some 370 MB
# to compile) under a cap that must stop it: the compile fails (status 1), its standard error
# stays within a few short lines, and no line is said twice. Not for a sanitizer build, whose
# shadow memory needs more address space than the cap leaves.
#   one_report.sh <vesk>
set -u
vesk=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"${VESK_PYTHON:-python3}" -c '
print("fn main() -> i32 {")
print("    let s = " + " + ".join(["\"a\""] * 1000000) + ";")
print("    return s.len as i32;")
print("}")' >plus.vesk
# The cap keeps the machine's memory from deciding the case: under it, whatever fails fails
# with few words.
# At most 100 KB of it is kept, so that a fault cannot fill the disk.
(ulimit -v 300000; "$vesk" run plus.vesk 2>&1 >/dev/null | head -c 100000 >err; exit "${PIPESTATUS[0]}")
rc=$?
bytes=$(wc -c <err)
lines=$(wc -l <err)
repeated=$(sort err | uniq -d | wc -l)
if [ "$rc" != 1 ] || [ "$bytes" -gt 4096 ] || [ "$lines" -gt 4 ] || [ "$repeated" != 0 ]; then
  echo "FAIL: status $rc with $lines lines, $bytes bytes of standard error; they begin:"
  head -c 1000 err
  exit 1
fi
echo "ok: status $rc, $lines lines of standard error"
head -c 1000 err
