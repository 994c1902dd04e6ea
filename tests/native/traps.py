#!/usr/bin/env python3
"""Traps of native programs, at -O0 and optimised: the "trap: ..." line on standard error and
exit status 101, as the VM ends the same program (its line, with the position, is the oracle;
a native stack overflow names no position). Frames larger than the stack's guard must still
end in the stack-overflow trap: the prologue probes every page it skips.

    traps.py <vesk>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

VESK = os.path.abspath(sys.argv[1])

# name: (source, extra driver options, what the VM is: "oracle", or the line the VM cannot give)
CASES = {
    "division": ("fn div(a: i64, b: i64) -> i64 { return a / b; }\n"
                 "fn main() -> i32 { return div(7, 0) as i32; }\n", [], "oracle"),
    "modulo": ("fn rem(a: i32, b: i32) -> i32 { return a % b; }\n"
               "fn main() -> i32 { return rem(7, 0); }\n", [], "oracle"),
    "bounds": ("fn at(i: i64) -> i64 { let a = [1, 2, 3]; return a[i]; }\n"
               "fn main() -> i32 { return at(5) as i32; }\n", [], "oracle"),
    "null unwrap": ("fn half(x: i32) -> ?i32 { if (x % 2 == 0) { return x / 2; } return null; }\n"
                    "fn main() -> i32 { return half(3)!; }\n", [], "oracle"),
    "unreachable function": ("fn helper() -> i32 { return 4; }\n"
                             "fn main() -> i32 { return helper(); }\n", ["--dce-test-kill", "helper"], "oracle"),
    "deep recursion": ("fn down(n: i64) -> i64 { if (n == 0) { return 0; } return 1 + down(n - 1); }\n"
                       "fn main() -> i32 { return down(100000000) as i32; }\n", [], "oracle"),
    # One frame of 128 KiB on a stack of 1 MiB: 1 MiB of such frames runs into the 64 KiB guard
    # with a frame that would jump over it.
    "frames larger than the guard": (
        "@stack_size(1048576);\n"
        "fn big(n: i64) -> i64 { var a: [16384]i64; a[n & 15] = n; if (n > 100) { return a[n & 15]; }"
        " return a[n & 15] + big(n + 1); }\n"
        "fn main() -> i32 { return big(0) as i32; }\n", [], "trap: stack overflow\n"),
    # A frame of 2 MiB on the kernel's stack, far beyond its guard page; the VM refuses so
    # large a frame outright.
    "a frame of 2 MiB": (
        "fn huge(n: i64) -> i64 { var a: [262144]i64; a[n & 15] = n; if (n > 1000) { return a[n & 15]; }"
        " return a[n & 15] + huge(n + 1); }\n"
        "fn main() -> i32 { return huge(0) as i32; }\n", [], "trap: stack overflow\n"),
}
STACK_TRAP = re.compile(r"^trap: stack overflow at [^\n]*:\d+:\d+$", re.M)
failures = []


def main():
    work = tempfile.mkdtemp(prefix="vesk-traps-")
    try:
        for name, (source, options, vm) in CASES.items():
            src = re.sub(r"\W+", "_", name) + ".vesk"
            with open(os.path.join(work, src), "w") as f:
                f.write(source)
            if vm == "oracle":
                p = subprocess.run([VESK] + options + ["run", src], cwd=work, capture_output=True, text=True, timeout=300)
                want = (STACK_TRAP.sub("trap: stack overflow", p.stderr), p.returncode)
                if p.returncode != 101 or not p.stderr.startswith("trap: "):
                    failures.append("%s: the VM did not trap: %r %d" % (name, p.stderr, p.returncode))
            else:
                want = (vm, 101)
            for mode in ([], ["-O0"]):
                exe = os.path.join(work, "prog")
                b = subprocess.run([VESK] + mode + options + ["build", src, "-o", exe], cwd=work, capture_output=True, text=True)
                if b.returncode != 0:
                    failures.append("%s %s: did not build: %s" % (name, mode, b.stderr))
                    continue
                p = subprocess.run([exe], cwd=work, capture_output=True, text=True, timeout=60)
                if (p.stderr, p.returncode) != want:
                    failures.append("%s %s: %r, status %d; expected %r, status %d" % (name, mode, p.stderr, p.returncode,
                                                                                      want[0], want[1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("traps: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
