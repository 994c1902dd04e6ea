#!/usr/bin/env python3
"""The executables vesk build writes, judged by the system's tools: readelf and llvm-readobj
find nothing to warn about, tests/tools/elf_check.py re-derives their layout, the dynamic
symbols are only C functions, and strace shows the start stub's system calls: the stack
mapping, the guard made inaccessible and exit_group with main's result as the last call.

    elf_files.py <vesk> <source root>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import elf_check  # noqa: E402

VESK = os.path.abspath(sys.argv[1])
ROOT = os.path.abspath(sys.argv[2])
failures = []

# The C functions the runtime bridge and the compiler's own passes (traps, the stack guard,
# the C library's exit that ends a program which loads libraries) may import.
C_FUNCTIONS = {"calloc", "realloc", "free", "memset", "memmove", "strlen", "write", "read", "_exit", "exit", "getpid",
               "sysconf", "clock_gettime", "clock_nanosleep", "sched_yield", "__errno_location", "getrlimit",
               "pthread_key_create", "pthread_setspecific",
               "sigaltstack", "sigaction", "signal"}

PROGRAMS = {
    "plain.vesk": ("fn main() -> i32 { return 3; }\n", 3, 0),
    # The lowering rounds a stack size up to 64 KiB; the writer adds the guard.
    "stack.vesk": ("@stack_size(1048577);\nfn main() -> i32 { return 4; }\n", 4, 1114112),
    "big_stack.vesk": ("@stack_size(1073741824);\nfn main() -> i32 { return 5; }\n", 5, 1073741824),
}


def fail(name, text):
    failures.append("%s: %s" % (name, text))


def readers_quiet(name, exe):
    for cmd in (["readelf", "-a", "-W", exe],
                ["llvm-readobj", "--file-headers", "--program-headers", "--dyn-syms", "--dynamic-table", "--relocs", exe]):
        p = subprocess.run(cmd, capture_output=True, text=True)
        said = p.stdout + p.stderr
        if p.returncode != 0 or re.search(r"warning|error", said, re.I):
            fail(name, "%s: %s" % (cmd[0], "\n".join(l for l in said.splitlines() if re.search(r"warning|error", l, re.I))[:400]))


def dynamic_symbols(name, exe):
    p = subprocess.run(["readelf", "-D", "-s", "-W", exe], capture_output=True, text=True)
    names = set(re.findall(r"FUNC\s+GLOBAL\s+DEFAULT\s+UND\s+(\S+)", p.stdout))
    if not names:
        fail(name, "readelf lists no dynamic symbols:\n" + p.stdout[:400])
    if names - C_FUNCTIONS:
        fail(name, "imports beyond the C functions: %s" % sorted(names - C_FUNCTIONS))


def traced(name, exe, status, stack):
    p = subprocess.run(["strace", "-f", exe], capture_output=True, text=True)
    calls = [l for l in p.stderr.splitlines() if l and not l.startswith("+++")]
    if p.returncode != status:
        fail(name, "ended with %d under strace" % p.returncode)
    if not calls or not calls[-1].startswith("exit_group(%d)" % status):
        fail(name, "the last call is %r" % (calls[-1] if calls else None))
    if not stack:
        if any("MAP_STACK" in l for l in calls):
            fail(name, "maps a stack without @stack_size")
        return
    size = (stack + 65536 + 4095) // 4096 * 4096
    maps = [l for l in calls if l.startswith("mmap(NULL, %d, PROT_READ|PROT_WRITE, "
                                             "MAP_PRIVATE|MAP_ANONYMOUS|MAP_NORESERVE|MAP_STACK, -1, 0) = 0x" % size)]
    if len(maps) != 1:
        fail(name, "no mapping of %d bytes for the stack" % size)
        return
    base = maps[0].rsplit("= ", 1)[1]
    if not any(l.startswith("mprotect(%s, 65536, PROT_NONE) = 0" % base) for l in calls):
        fail(name, "the low 64 KiB of the stack at %s are not made inaccessible" % base)


def main():
    work = tempfile.mkdtemp(prefix="vesk-elf-")
    try:
        cases = []
        for src, (text, status, stack) in PROGRAMS.items():
            with open(os.path.join(work, src), "w") as f:
                f.write(text)
            cases.append((src, work, src, status, stack))
        cases.append(("examples/hello", os.path.join(ROOT, "examples"), "hello.vesk", 0, 0))
        for name, cwd, src, status, stack in cases:
            exe = os.path.join(work, os.path.splitext(src)[0])
            p = subprocess.run([VESK, "build", src, "-o", exe], cwd=cwd, capture_output=True, text=True)
            if p.returncode != 0:
                fail(name, "did not build: %s" % p.stderr)
                continue
            for problem in elf_check.check(exe, stack=stack):
                fail(name, problem)
            readers_quiet(name, exe)
            dynamic_symbols(name, exe)
            traced(name, exe, status, stack)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("elf files: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
