#!/bin/bash
# The cpu_has fixtures against their C twin: the mask the programs build from the ten feature
# tests (low byte and high bits, as exit status) equals the mask gcc's feature tests and CPUID
# give; with the test mask 0 every test is false.
#   cpu_twin.sh <vesk_run_counted>
set -u
run=$1
dir=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gcc -O1 -o "$tmp/twin" "$dir/cpu_twin.c" || exit 1
want=$("$tmp/twin") || exit 1
"$run" "$dir/cpu_mask_low.vesk"; low=$?
"$run" "$dir/cpu_mask_high.vesk"; high=$?
got=$((low | high << 8))
if [ "$got" != "$want" ]; then
    echo "cpu_has mask $got, the C twin's $want" >&2
    exit 1
fi
if [ $((got >> 6 & 1)) != 0 ]; then echo "neon reported on x86-64" >&2; exit 1; fi
"$run" --cpu-mask 0 "$dir/cpu_mask_low.vesk"; low=$?
"$run" --cpu-mask 0 "$dir/cpu_mask_high.vesk"; high=$?
if [ "$low" != 0 ] || [ "$high" != 0 ]; then
    echo "with the test mask 0 the programs still see features ($low, $high)" >&2
    exit 1
fi
echo "mask $got"
