#!/usr/bin/env python3
"""Traps of native programs, at -O0 and optimised: the "trap: ..." line on standard error and
exit status 101, as the VM ends the same program (its line, with the position, is the oracle;
a native stack overflow names no position); memory faults included, in a thread the runtime
started and in a file whose path does not fit a trap line. Frames larger than the stack's guard must still
end in the stack-overflow trap: the prologue probes every page it skips. An allocation the
system refuses (under a limit on the address space) ends in the VM's out-of-memory trap, both
where the runtime's allocator traps and where it answers 0 and the generated code checks; so
do listings whose allocator always answers 0, for each operation that allocates (the VM, with
an allocator of its own, is no oracle for those).

With linux-arm64 the programs are built for AArch64 and run under qemu-aarch64; the copies
under a limit of the address space are left out there (the limit would bind qemu itself).

    traps.py <vesk> <vesk_tac_build> [linux-arm64]
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

VESK = os.path.abspath(sys.argv[1])
TAC_BUILD = os.path.abspath(sys.argv[2])
ARM64 = len(sys.argv) > 3 and sys.argv[3] == "linux-arm64"
TARGET = ["--target", "linux-arm64"] if ARM64 else []
RUNNER = ["qemu-aarch64", "-cpu", "max", "-L", "/usr/aarch64-linux-gnu"] if ARM64 else []
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT_OF_MEMORY = "trap: out of memory\n"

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
    # Frames of 200 KiB on a stack of 1 MiB: the fifth crosses the guard.
    "frames of 200 KiB": (
        "@stack_size(1048576);\n"
        "fn big(n: i64) -> i64 { var a: [25600]i64; a[n & 15] = n; if (n > 100) { return a[n & 15]; }"
        " return a[n & 15] + big(n + 1); }\n"
        "fn main() -> i32 { return big(0) as i32; }\n", [], "trap: stack overflow\n"),
    # A thread the runtime started overflows while the main thread spins: the thread start
    # gives each thread its own alternate signal stack, or the signal would end the program.
    "a runtime thread's overflow": ({
        "worker.vesk": "import rt from \"./spawn\";\n"
        "fn deep(n: i64) -> i64 { var pad: [64]i64; pad[n % 64] = n; return deep(n + 1) + pad[0]; }\n"
        "@any_thread\nfn work(arg: i64) -> i64 { return deep(arg); }\n"
        "fn main() -> i32 { if (rt.spawn(work, 0) != 0) { return 1; } var spin: i64 = 0;"
        " while (spin >= 0) { spin += 1; } return 2; }\n",
        "spawn.vesk": "@link(\"veskrt100\");\n"
        "extern(\"__veskrt_thread_spawn\") fn c_spawn(entry: extern fn(i64) -> i64, arg: i64) -> i64;\n"
        "pub fn spawn(entry: extern fn(i64) -> i64, arg: i64) -> i64 { return c_spawn(entry, arg); }\n"},
        [], "trap: stack overflow\n"),
    # A read through null in a thread the runtime started: its trap, with the position, comes
    # from the thread's own alternate signal stack.
    "a runtime thread's null read": ({
        "reader.vesk": "import rt from \"./spawn\";\n"
        "fn first(p: *i64) -> i64 { return *p; }\n"
        "@any_thread\nfn work(arg: i64) -> i64 { return first(arg as u64 as *i64); }\n"
        "fn main() -> i32 { if (rt.spawn(work, 0) != 0) { return 1; } var spin: i64 = 0;"
        " while (spin >= 0) { spin += 1; } return 2; }\n",
        "spawn.vesk": "@link(\"veskrt100\");\n"
        "extern(\"__veskrt_thread_spawn\") fn c_spawn(entry: extern fn(i64) -> i64, arg: i64) -> i64;\n"
        "pub fn spawn(entry: extern fn(i64) -> i64, arg: i64) -> i64 { return c_spawn(entry, arg); }\n"},
        [], "oracle"),
    # A fault in a file whose path is longer than a trap line holds: the line is cut where the
    # VM cuts it, its last byte a line feed.
    "a path longer than the trap line": ({
        "/".join(["d" * 200] * 3) + "/far.vesk": "fn read(p: *i64) -> i64 { return *p; }\n"
        "fn main() -> i32 { return read(0 as u64 as *i64) as i32; }\n"}, [], "oracle"),
    # A frame of 2 MiB on the kernel's stack, far beyond its guard page; the VM refuses so
    # large a frame outright.
    "a frame of 2 MiB": (
        "fn huge(n: i64) -> i64 { var a: [262144]i64; a[n & 15] = n; if (n > 1000) { return a[n & 15]; }"
        " return a[n & 15] + huge(n + 1); }\n"
        "fn main() -> i32 { return huge(0) as i32; }\n", [], "trap: stack overflow\n"),
}
# A string of 64 MiB copied until the system refuses the memory (run under a limit of the
# address space): the copies are the inline sequence, which allocates through rt_alloc.
GROW = ("fn main() -> i32 {\n    var s = \"abcdefgh\";\n    var n = 0;\n"
        "    while (n < 23) { s = s + s; n += 1; }\n    var keep: [16]string;\n"
        "    for (i in 0..16) { keep[i] = s; }\n    return keep[15].len as i32;\n}\n")
LIMIT = 512 << 20
# The runtime's allocator traps (rt/support.vesk's); the Linux bridge given one of its own that
# answers 0 has that one called instead.
ANSWERING_ALLOC = "pub fn rt_alloc(size: i64) -> i64 { return veskrt_alloc(size); }\n"

# Listings whose allocator answers 0: (the instructions after a header h = {"abc", 3, 3} in r0,
# whether the program ends in the trap).
REFUSED = {
    "string_copy": ("    string_copy d=3 a=r0\n", True),
    "string_concat": ("    string_concat d=3 a=r0 b=r0\n", True),
    "string_append": ("    string_append d=3 a=r0 b=r0\n", True),
    "int_to_str": ("    int_to_str d=3 a=r2\n", True),
    "int_to_str in the frame": ("    int_to_str d=3 a=r2 x=2\n", False),
    "heap_alloc": ("    heap_alloc d=3 x=16\n", True),
    "heap_alloc of a register size": ("    heap_alloc d=3 a=r2\n", True),
    "heap_alloc of 0 bytes": ("    heap_alloc d=3 x=0\n", False),
}
REFUSED_LISTING = ("tac-full 1\nstrings\n  str 0 \"abc\"\nfunctions\nfn 0 \"main\"\n  layout regs=4 ret=i64\n"
                   "  reg_types ptr ptr i64 ptr\n  block 0\n    alloca d=0 a=#24\n    const_str d=1 a=#0\n"
                   "    store_field a=r0 b=r1 x=0\n    const_int d=2 a=#3\n    store_field a=r0 b=r2 x=8\n"
                   "    store_field a=r0 b=r2 x=16\n%s    const_int d=2 a=#0\n    ret a=r2\n"
                   "fn 1 \"rt_alloc\"\n  layout params=1 regs=2 ret=i64\n  reg_types i64 i64\n  block 0\n"
                   "    const_int d=1 a=#0\n    ret a=r1\nend\n")
STACK_TRAP = re.compile(r"^trap: stack overflow at [^\n]*:\d+:\d+$", re.M)
failures = []


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def out_of_memory(work):
    """The copies under the limit, with the runtime's allocator trapping and with one that
    answers 0; then the listings whose allocator refuses everything."""
    with open(os.path.join(work, "grow.vesk"), "w") as f:
        f.write(GROW)
    with open(os.path.join(ROOT, "runtime", "rt", "linux", "veskrt100.vesk")) as f:
        bridge = f.read()
    answering = os.path.join(work, "answering.vesk")
    with open(answering, "w") as f:
        f.write(bridge.replace("\n#test\n", "\n" + ANSWERING_ALLOC + "\n#test\n", 1))
    for runtime in ([], ["--runtime", answering]) if not ARM64 else ():
        for mode in ([], ["-O0"]):
            what = "out of memory %s%s" % (mode, " (the allocator answers 0)" if runtime else "")
            exe = os.path.join(work, "grow")
            b = subprocess.run([VESK] + mode + runtime + ["build", "grow.vesk", "-o", exe], cwd=work, capture_output=True,
                               text=True)
            if b.returncode != 0:
                failures.append("%s: did not build: %s" % (what, b.stderr))
                continue
            p = subprocess.run([exe], cwd=work, capture_output=True, text=True, timeout=120, preexec_fn=limited)
            if (p.stderr, p.returncode) != (OUT_OF_MEMORY, 101):
                failures.append("%s: %r, status %d" % (what, p.stderr, p.returncode))
    for name, (body, traps) in REFUSED.items():
        path = os.path.join(work, "refused.tac")
        with open(path, "w") as f:
            f.write(REFUSED_LISTING % body)
        for mode in ([], ["-O0"]):
            exe = os.path.join(work, "refused")
            b = subprocess.run([TAC_BUILD] + mode + TARGET + [path, "-o", exe], cwd=work, capture_output=True, text=True)
            if b.returncode != 0:
                failures.append("%s refused %s: did not build: %s" % (name, mode, b.stderr))
                continue
            p = subprocess.run(RUNNER + [exe], cwd=work, capture_output=True, text=True, timeout=60)
            want = (OUT_OF_MEMORY, 101) if traps else ("", 0)
            if (p.stderr, p.returncode) != want:
                failures.append("%s refused %s: %r, status %d; expected %r, status %d" % (name, mode, p.stderr, p.returncode,
                                                                                           want[0], want[1]))


def main():
    work = tempfile.mkdtemp(prefix="vesk-traps-")
    try:
        out_of_memory(work)
        for name, (source, options, vm) in CASES.items():
            # A program of several files names them, the first the root.
            files = source if isinstance(source, dict) else {re.sub(r"\W+", "_", name) + ".vesk": source}
            for file_name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(work, file_name)), exist_ok=True)
                with open(os.path.join(work, file_name), "w") as f:
                    f.write(text)
            src = next(iter(files))
            if vm == "oracle":
                p = subprocess.run([VESK] + options + ["run", src], cwd=work, capture_output=True, text=True, timeout=300)
                want = (STACK_TRAP.sub("trap: stack overflow", p.stderr), p.returncode)
                if p.returncode != 101 or not p.stderr.startswith("trap: "):
                    failures.append("%s: the VM did not trap: %r %d" % (name, p.stderr, p.returncode))
            else:
                want = (vm, 101)
            for mode in ([], ["-O0"]):
                exe = os.path.join(work, "prog")
                b = subprocess.run([VESK] + mode + options + TARGET + ["build", src, "-o", exe], cwd=work, capture_output=True,
                                   text=True)
                if b.returncode != 0:
                    failures.append("%s %s: did not build: %s" % (name, mode, b.stderr))
                    continue
                p = subprocess.run(RUNNER + [exe], cwd=work, capture_output=True, text=True, timeout=60)
                if (p.stderr, p.returncode) != want:
                    failures.append("%s %s: %r, status %d; expected %r, status %d" % (name, mode, p.stderr, p.returncode,
                                                                                      want[0], want[1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("traps%s: %d failures" % (" (linux-arm64)" if ARM64 else "", len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
