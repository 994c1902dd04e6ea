#!/usr/bin/env python3
"""AArch64 code from vesk build against aarch64-linux-gnu-gcc -O2 -no-pie, measured in one run
under qemu-aarch64 (a benchmark: it reports, nothing gates on it).

For each program of bench/programs (fib, sieve, nbody, quicksort, strings) and its C twin in
bench/programs/c, both built for linux-arm64:
- executed instructions at a small size: qemu-aarch64 -d in_asm,exec,nochain logs every
  translation block it runs; the count sums, over every executed block that starts inside the
  executable's own code (its executable segments: for ours the runtime bridge linked into it
  too, for gcc's what gcc wrote; the C library is counted on neither side), the block's
  instruction count from its latest in_asm record. The ratio gcc / ours is printed per program
  (goal: at least 0.8), optimised and at -O0;
- static code size: the program's own functions, from vesk's symbol map and from llvm-nm -S of
  the twin's object;
- the least of three qemu run times at the programs' full (default) sizes.
Both builds must print the same. A tool that is missing ends the run with a note.

    arm64_counts.py [--vesk build/release/vesk] [--cc aarch64-linux-gnu-gcc] [--keep DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = os.path.join(ROOT, "bench", "programs")
SYSROOT = "/usr/aarch64-linux-gnu"
QEMU = ["qemu-aarch64", "-L", SYSROOT]
# name: the small size counted under the log, and extra C flags.
CASES = [
    ("fib", "20", []),
    ("sieve", "200000", []),
    ("nbody", "2000", ["-lm"]),
    ("quicksort", "20000", []),
    ("strings", "20000", []),
]


def need(tool):
    if shutil.which(tool) is None:
        print("arm64_counts: %s is not installed (.ci/run installs it); nothing measured" % tool)
        sys.exit(0)


def run(args, cwd=None):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("arm64_counts: %s failed (%d):\n%s%s" % (" ".join(args), p.returncode, p.stdout[-2000:], p.stderr[-2000:]))
    return p.stdout


def code_ranges(exe):
    """The executable segments of the file: (start, end) pairs."""
    out = run(["llvm-readobj", "--program-headers", exe])
    ranges = []
    for seg in out.split("ProgramHeader {")[1:]:
        if "PT_LOAD" not in seg or "PF_X" not in seg:
            continue
        vaddr = int(re.search(r"VirtualAddress: (0x[0-9A-Fa-f]+)", seg).group(1), 16)
        size = int(re.search(r"MemSize: (\d+)", seg).group(1))
        ranges.append((vaddr, vaddr + size))
    return ranges


def count(exe, size, work):
    """Executed instructions inside the executable's own code, and what it printed."""
    log = os.path.join(work, os.path.basename(exe) + ".log")
    p = subprocess.run(QEMU + ["-d", "in_asm,exec,nochain", "-D", log, exe, size], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("arm64_counts: %s %s ended with %d: %s" % (exe, size, p.returncode, p.stderr[-500:]))
    ranges = code_ranges(exe)
    inside = lambda pc: any(a <= pc < b for a, b in ranges)
    lengths = {}
    total = 0
    block, n = None, 0
    with open(log, errors="replace") as f:
        for line in f:
            if line.startswith("IN:"):
                block, n = None, 0
                continue
            if line.startswith("0x") and ":" in line:
                if block is None:
                    block = int(line.split(":", 1)[0], 16)
                n += 1
                continue
            if block is not None and not line.strip():
                lengths[block] = n
                block, n = None, 0
                continue
            if line.startswith("Trace "):
                if block is not None:
                    lengths[block] = n
                    block, n = None, 0
                m = re.search(r"\[[0-9a-f]+/([0-9a-f]+)/", line)
                if m:
                    pc = int(m.group(1), 16)
                    if inside(pc):
                        total += lengths.get(pc, 0)
    os.remove(log)
    return total, p.stdout


def best_time(exe, runs=3):
    best = None
    out = None
    for _ in range(runs):
        t = time.monotonic()
        p = subprocess.run(QEMU + [exe], capture_output=True, text=True)
        t = time.monotonic() - t
        if p.returncode != 0:
            sys.exit("arm64_counts: %s ended with %d" % (exe, p.returncode))
        out = p.stdout
        best = t if best is None else min(best, t)
    return best, out


def our_size(map_path, source):
    """The sizes of the functions the program's own file declares, from vesk's symbol map."""
    names = set(re.findall(r"^\s*fn\s+(\w+)\s*\(", open(source).read(), re.M))
    total = 0
    for line in open(map_path):
        parts = line.split()
        if len(parts) == 3 and not line.startswith("#") and parts[2] in names:
            total += int(parts[1])
    return total


def gcc_size(cc, source, work, flags):
    """The sizes of the twin's own functions: llvm-nm -S of its object."""
    obj = os.path.join(work, os.path.basename(source) + ".o")
    run([cc, "-O2", "-c", source, "-o", obj] + [f for f in flags if not f.startswith("-l")])
    total = 0
    for line in run(["llvm-nm", "-S", "--defined-only", obj]).splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tT":
            total += int(parts[1], 16)
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vesk", default=os.path.join(ROOT, "build", "release", "vesk"))
    ap.add_argument("--cc", default="aarch64-linux-gnu-gcc")
    ap.add_argument("--keep", help="where the executables are kept")
    args = ap.parse_args()
    for tool in ("qemu-aarch64", args.cc, "llvm-readobj", "llvm-nm"):
        need(tool)
    if not os.path.isdir(SYSROOT):
        print("arm64_counts: %s is missing (libc6-dev-arm64-cross); nothing measured" % SYSROOT)
        return 0
    vesk = os.path.abspath(args.vesk)
    work = args.keep or tempfile.mkdtemp(prefix="vesk-a64-counts-")
    os.makedirs(work, exist_ok=True)
    rows = []
    for name, small, flags in CASES:
        src = os.path.join(PROGRAMS, name + ".vesk")
        twin = os.path.join(PROGRAMS, "c", name + ".c")
        ours, ours0, theirs = (os.path.join(work, name + s) for s in ("_vesk", "_vesk_O0", "_gcc"))
        run([vesk, "--target", "linux-arm64", "build", src, "-o", ours, "--map=" + ours + ".map"], cwd=PROGRAMS)
        run([vesk, "-O0", "--target", "linux-arm64", "build", src, "-o", ours0], cwd=PROGRAMS)
        run([args.cc, "-O2", "-no-pie", twin, "-o", theirs] + flags)
        n_ours, out_ours = count(ours, small, work)
        n_ours0, out_ours0 = count(ours0, small, work)
        n_gcc, out_gcc = count(theirs, small, work)
        same = out_ours == out_gcc == out_ours0
        t_ours, full_ours = best_time(ours)
        t_gcc, full_gcc = best_time(theirs)
        same = same and full_ours == full_gcc
        rows.append((name, small, n_gcc, n_ours, n_ours0, our_size(ours + ".map", src), gcc_size(args.cc, twin, work, flags),
                     t_gcc, t_ours, same))
    print("AArch64 under qemu: executed instructions of the program's own code at a small size, gcc -O2 -no-pie / vesk")
    print("%-10s %8s %12s %12s %7s %12s %7s %10s %10s %8s %8s %5s" % (
        "program", "size", "gcc", "vesk", "ratio", "vesk -O0", "ratio", "gcc bytes", "vesk bytes", "gcc s", "vesk s", "same"))
    for name, small, n_gcc, n_ours, n_ours0, s_ours, s_gcc, t_gcc, t_ours, same in rows:
        print("%-10s %8s %12d %12d %7.2f %12d %7.2f %10d %10d %8.3f %8.3f %5s" % (
            name, small, n_gcc, n_ours, n_gcc / n_ours if n_ours else 0, n_ours0, n_gcc / n_ours0 if n_ours0 else 0,
            s_gcc, s_ours, t_gcc, t_ours, "yes" if same else "NO"))
    print("goal: ratio at least 0.8 for each program (optimised); bytes: the program's own functions; "
          "s: least of three runs at the full size")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if all(r[-1] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
