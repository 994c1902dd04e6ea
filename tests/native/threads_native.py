#!/usr/bin/env python3
"""The thread programs of tests/e2e/threads as Linux executables: each is built optimised (and
with --all at -O0 too) and run (for linux-arm64 under qemu-aarch64), its stdout, stderr and
status equal to its fixture's expectations, the test library it may call beside it. On x86-64
the optimised builds also run under valgrind's memcheck: no memory error, and no leak (definite or indirect)
in a program that ends by itself (a trap ends the process where it stands; the thread records
of pool workers still running at the end are only possibly lost). Condition
variables, timed waits woken by another thread included, work and leak nothing only when the
imports bind to the C library's current symbol versions. threads/component_callbacks keeps its
component, which it hands to its tasks' callbacks, to the end (its own note says why): its leak
of that one block is not counted.

Left out: threads/bridge, whose marks on a C thread are what the VM answers itself, and
threads/wild_worker, whose wild read the VM turns into a trap where a native program faults.
By default memcheck skips the fixtures that spin for seconds under it (SLOW); --all runs them
too (about a minute and a half). Exits 77 without valgrind (x86-64) or qemu-aarch64
(linux-arm64).

    threads_native.py VESK SOURCE_ROOT FFI_LIB [linux-arm64] [--all] [--jobs N]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

LEFT_OUT = {"bridge", "wild_worker"}
SLOW = {"cancel", "events", "submitters"}
QEMU = ["qemu-aarch64", "-cpu", "max", "-L", "/usr/aarch64-linux-gnu"]
MEMCHECK = ["valgrind", "-q", "--error-exitcode=99"]
KEPT_TO_THE_END = {"component_callbacks"}
TIMEOUT = 300


def read(path, default=b""):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def run(args, cwd):
    try:
        p = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        return p.stdout, p.stderr, p.returncode
    except subprocess.TimeoutExpired as e:
        return e.stdout or b"", (e.stderr or b"") + b"\n(timed out)\n", None


def one(stem, opts, work):
    """The problems of one fixture in every mode."""
    src = os.path.join(opts.threads, stem + ".vesk")
    want = (read(os.path.join(opts.threads, stem + ".out")), read(os.path.join(opts.threads, stem + ".err")),
            int(read(os.path.join(opts.threads, stem + ".rc"), b"0").strip() or b"0"))
    problems = []
    for mode in ("O0", "opt") if opts.all else ("opt",):
        exe = os.path.join(work, "%s_%s" % (stem, mode))
        build = [opts.vesk] + (["-O0"] if mode == "O0" else []) + opts.target_flag + ["build", src, "-o", exe]
        out, err, rc = run(build, opts.threads)
        if rc != 0:
            problems.append("%s [%s]: did not build: %s" % (stem, mode, err.decode(errors="replace")[:400]))
            continue
        got = run((QEMU if opts.arm64 else []) + [exe], work)
        if got != want:
            problems.append("%s [%s]: printed %r on stdout, %r on stderr, status %s; expected %r, %r, %s" %
                            ((stem, mode) + got + want))
        if mode == "opt" and not opts.arm64 and (opts.all or stem not in SLOW):
            leaks = ["--leak-check=no"] if want[2] != 0 or stem in KEPT_TO_THE_END else \
                ["--leak-check=full", "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect"]
            out, err, rc = run(MEMCHECK + leaks + [exe], work)
            if rc != want[2] or (out, err) != want[:2]:
                problems.append("%s under memcheck: status %s, stderr:\n%s" % (stem, rc, err.decode(errors="replace")[:2000]))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vesk")
    ap.add_argument("source")
    ap.add_argument("ffi_lib")
    ap.add_argument("target", nargs="?", default="linux")
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--jobs", type=int, default=2)
    opts = ap.parse_args()
    opts.vesk = os.path.abspath(opts.vesk)
    opts.arm64 = opts.target == "linux-arm64"
    opts.target_flag = ["--target", opts.target] if opts.arm64 else []
    opts.threads = os.path.join(os.path.abspath(opts.source), "tests", "e2e", "threads")
    sys.path.insert(0, os.path.join(os.path.abspath(opts.source), "tests", "tools"))
    from skip import missing
    if opts.arm64 and not shutil.which(QEMU[0]):
        return missing(QEMU[0])
    if not opts.arm64 and not shutil.which("valgrind"):
        return missing("valgrind")
    stems = sorted(os.path.splitext(f)[0] for f in os.listdir(opts.threads) if f.endswith(".vesk"))
    stems = [s for s in stems if s not in LEFT_OUT]
    work = tempfile.mkdtemp(prefix="vesk-threads-")
    try:
        # The programs that call the test library find it beside themselves.
        shutil.copy(opts.ffi_lib, os.path.join(work, "libvesk_ffi_testlib.so"))
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            results = list(pool.map(lambda s: one(s, opts, work), stems))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    problems = [p for r in results for p in r]
    for p in problems:
        print(p)
    print("thread programs (%s): %d fixtures, %d problems" % (opts.target, len(stems), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
