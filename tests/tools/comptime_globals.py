#!/usr/bin/env python3
"""A module's large globals cost its compile-time runs no memory they do not use.

Each compile-time run makes the module's globals afresh, a 4 GiB one too, though compile-time
code may not touch a module variable; their storage was cleared byte by byte, so `vesk check`
of such a module with three compile-time consts took seconds and as many gigabytes of memory
as the global holds. Now the storage is mapped zeroed: the check must stay far below the size
of the global (a sanitizer build adds its shadow of an eighth).

    comptime_globals.py <vesk>
"""
import os
import resource
import subprocess
import sys
import tempfile

SOURCE = """var g: [536870913]u64;
fn one() -> i64 { return 1; }
@vesk const X: i64 = one();
@vesk const Y: i64 = one() + X;
@vesk const Z: i64 = one() + Y;
fn main() -> i32 { g[536870912] = Z; return g[536870912] as i32; }
"""
LIMIT_KB = 1536 * 1024


def main():
    vesk = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "globals.vesk"), "w") as f:
            f.write(SOURCE)
        r = subprocess.run([vesk, "check", "globals.vesk"], cwd=work, capture_output=True, text=True)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if r.returncode != 0 or r.stdout != "OK\n" or r.stderr:
        print("FAIL: status %d, standard output %r, standard error:\n%s" % (r.returncode, r.stdout, r.stderr))
        return 1
    if peak > LIMIT_KB:
        print("FAIL: the check took %d MiB at its peak (at most %d expected)" % (peak // 1024, LIMIT_KB // 1024))
        return 1
    print("ok: checked with a 4 GiB global and three compile-time consts in %d MiB" % (peak // 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
