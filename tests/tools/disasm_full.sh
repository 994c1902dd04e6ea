#!/usr/bin/env bash
# The lossless listing of a program of several modules reads back into the TAC reader and runs
# to the same exit status as the program itself.
#   disasm_full.sh <vesk> <vesk_vm_run> <root.vesk> <status>
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" disasm "$3" --full >"$work/program.tac" || { echo "disasm --full failed"; exit 1; }
head -1 "$work/program.tac" | grep -qx 'tac-full 1' || { echo "not a tac-full listing"; exit 1; }
"$2" "$work/program.tac"
rc=$?
[ "$rc" = "$4" ] || { echo "the listing ran to $rc, the program runs to $4"; exit 1; }
