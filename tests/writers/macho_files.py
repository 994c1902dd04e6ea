#!/usr/bin/env python3
"""Every example and vesk run fixture built for macos and macos-arm64, at -O0 and optimised,
as the readers, the signature checker and llvm-objdump's fixup walk judge the files.

- llvm-objdump --private-headers and llvm-readobj read every file with nothing on stderr;
- tests/tools/macho_codesig.py accepts every signature and UUID;
- --dyld-info walks every chain: each bind is a libSystem name of the allow-list below (what
  the bridge and the generated trap, stack-guard and CPU-feature code call), none Linux-only;
- two builds of one program are byte-identical, their CodeDirectory hashes equal;
- every example decodes to the same code for macos as for linux, and for macos-arm64 as for
  linux-arm64, outside the bridges and the generated code (tests/tools/platform_diff.py).

A fixture whose macOS build fails passes only when its Linux build fails with the same text
(a program the compiler refuses) or when it needs what the macOS bridge does not define yet
(threads).

usage: macho_files.py VESK SOURCE_DIR
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

OBJDUMP, READOBJ = "llvm-objdump-16", "llvm-readobj-16"
ALLOWED = {
    # the bridge's calls into libSystem
    "calloc", "realloc", "free", "memset", "memmove", "memcpy", "strlen", "write", "read", "open", "close",
    "fcntl", "lseek", "fstat", "localtime_r", "_exit", "getpid", "sysconf", "clock_gettime",
    "nanosleep", "sched_yield", "__error", "getenv", "_NSGetArgc", "_NSGetArgv",
    # the trap handlers and the stack guard
    "sigaction", "sigaltstack", "signal", "getrlimit",
}
LINUX_ONLY = {"__errno_location", "clock_nanosleep", "getauxval", "statx", "eventfd"}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def cases(source):
    out = []
    run_dir = os.path.join(source, "tests", "e2e", "run")
    for f in sorted(os.listdir(run_dir)):
        stem, ext = os.path.splitext(f)
        if ext == ".vesk" and not os.path.exists(os.path.join(run_dir, stem + ".cmd")):
            out.append(("run/" + stem, run_dir, f))
    ex = os.path.join(source, "examples")
    for f in sorted(os.listdir(ex)):
        if f.endswith(".vesk"):
            out.append(("examples/" + f[:-5], ex, f))
    return out


def build(vesk, case, target, mode, out_dir):
    name, where, f = case
    exe = os.path.join(out_dir, "%s-%s-%s" % (name.replace("/", "_"), target, mode))
    flags = ["-O0"] if mode == "O0" else []
    r = run([vesk] + flags + ["--target", target, "build", f, "-o", exe], cwd=where)
    if r.returncode == 0:
        return exe, None
    linux = run([vesk] + flags + ["--target", "linux" if target == "macos" else "linux-arm64", "build", f, "-o",
                                  exe + ".linux"], cwd=where)
    said = r.stderr.decode(errors="replace")
    if linux.returncode != 0 and linux.stderr == r.stderr:
        return None, None
    if "does not define" in said:
        return None, None
    return None, "%s (%s %s): the build failed:\n%s" % (name, target, mode, said)


def chunks(items, n):
    for i in range(0, len(items), n):
        yield items[i:i + n]


def main():
    vesk, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    checker = os.path.join(source, "tests", "tools", "macho_codesig.py")
    problems, files = [], []
    all_cases = cases(source)
    with tempfile.TemporaryDirectory() as tmp:
        jobs = [(c, t, m) for t in ("macos", "macos-arm64") for m in ("O0", "opt") for c in all_cases]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for exe, problem in pool.map(lambda j: build(vesk, j[0], j[1], j[2], tmp), jobs):
                if problem:
                    problems.append(problem)
                if exe:
                    files.append(exe)
        binds = set()
        for part in chunks(files, 64):
            for cmd in ([OBJDUMP, "--macho", "--private-headers"],
                        [READOBJ, "--file-headers", "--sections", "--symbols", "--macho-segment", "--macho-dysymtab"]):
                r = run(cmd + part)
                if r.returncode or r.stderr:
                    problems.append("%s: %s" % (" ".join(cmd[:2]), r.stderr.decode(errors="replace")[:2000]))
            r = run([sys.executable, checker] + part)
            if r.returncode:
                problems.append(r.stdout.decode(errors="replace")[:4000])
            r = run([OBJDUMP, "--macho", "--dyld-info"] + part)
            if r.returncode or r.stderr:
                problems.append("--dyld-info: %s" % r.stderr.decode(errors="replace")[:2000])
            for line in r.stdout.decode(errors="replace").splitlines():
                f = line.split()
                if len(f) >= 8 and f[4] == "bind":
                    if f[6] != "libSystem":
                        problems.append("a bind outside libSystem: %s" % line)
                    binds.add(f[7][1:])
        for name in sorted(binds - ALLOWED):
            problems.append("a bind not on the allow-list: _%s" % name)
        for name in sorted(binds & LINUX_ONLY):
            problems.append("a Linux-only bind: _%s" % name)
        # Two builds of one program are one file.
        hello = os.path.join(source, "examples", "hello.vesk")
        again = [os.path.join(tmp, "again%d" % i, "hello") for i in range(2)]
        for path in again:
            os.makedirs(os.path.dirname(path))
            run([vesk, "--target", "macos-arm64", "build", hello, "-o", path])
        same = [open(p, "rb").read() for p in again]
        sums = [run([sys.executable, checker, p]).stdout.split()[-1] for p in again]
        if same[0] != same[1] or sums[0] != sums[1]:
            problems.append("two builds of hello differ")
        # The same code as Linux, example by example, on both processors.
        differ = os.path.join(source, "tests", "tools", "platform_diff.py")
        bridges = [os.path.join(source, "runtime", "rt", d, "veskrt100.vesk") for d in ("linux", "macos")]

        def same_code(job):
            (name, where, f), (lin, mac) = job
            exes = []
            for t in (lin, mac):
                exe = os.path.join(tmp, "pd-%s-%s" % (name.replace("/", "_"), t))
                r = run([vesk, "--target", t, "build", "--map", f, "-o", exe], cwd=where)
                if r.returncode:
                    return "%s (%s): %s" % (name, t, r.stderr.decode(errors="replace"))
                exes += [exe, exe + ".map"]
            r = run([sys.executable, differ] + exes + bridges)
            return None if r.returncode == 0 else "%s (%s, %s):\n%s" % (name, lin, mac, r.stdout.decode(errors="replace"))

        pairs = [(c, p) for c in all_cases if c[0].startswith("examples/")
                 for p in (("linux", "macos"), ("linux-arm64", "macos-arm64"))]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            problems += [p for p in pool.map(same_code, pairs) if p]
    for p in problems:
        print(p)
    print("%d files checked" % len(files))
    ok = 0 if problems else 1
    print("macho_files: %d passed, %d failed" % (ok, 1 - ok))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
