#!/bin/bash
# The vector operations against the processor's own instructions: vec_oracle.c, compiled with
# the SSE4.1, AES and PCLMUL intrinsics, writes programs holding inputs and expected lanes;
# each must exit 0 in the virtual machine (else it names its first failing case), and, given
# vesk, built natively at -O0 and optimised as well.
#   vec_oracle.sh <vesk_run_counted> [<vesk>]
set -u
run=$1
vesk=${2:-}
dir=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gcc -O1 -msse4.1 -maes -mpclmul -o "$tmp/oracle" "$dir/vec_oracle.c" || exit 1
"$tmp/oracle" "$tmp" || exit 1
status=0
for f in "$tmp"/*.vesk; do
    "$run" "$f"
    rc=$?
    if [ "$rc" != 0 ]; then
        echo "$(basename "$f"): exit $rc (case $rc failed, or it did not compile)" >&2
        status=1
    fi
    [ -n "$vesk" ] || continue
    for opt in -O0 ""; do
        exe="$tmp/$(basename "$f" .vesk)$opt"
        if ! "$vesk" $opt build "$f" -o "$exe" >/dev/null; then
            echo "$(basename "$f") [native $opt]: did not build" >&2
            status=1
            continue
        fi
        "$exe"
        rc=$?
        if [ "$rc" != 0 ]; then
            echo "$(basename "$f") [native ${opt:-optimised}]: exit $rc (case $rc failed)" >&2
            status=1
        fi
    done
done
exit $status
