#!/usr/bin/env python3
"""The executables vesk build writes, judged by the system's tools: readelf and llvm-readobj
find nothing to warn about, tests/tools/elf_check.py re-derives their layout, the dynamic
symbols are only C functions, each bound to the symbol version gcc gives a C program that calls
the same functions (read back by readelf -V and --dyn-syms, for executables and shared objects
alike), and strace shows the start stub's system calls: the stack
mapping, the guard made inaccessible and exit_group with main's result as the last call. The
programs of tests/e2e/native, which need the test library, libc or libm, are judged by the
readers and the layout check too.

With linux-arm64 the same programs are built for AArch64 and run under qemu-aarch64, which
reports the system calls instead of strace; llvm-readobj shows machine 183, both PT_LOAD
segments aligned to 64 KiB with the data segment on such a boundary, one R_AARCH64_JUMP_SLOT
per import and the AArch64 loader. Programs whose strings, globals and import slots lie more
than 1 MiB from their code, and a deep recursion on a stack of @stack_size, run there too.

    elf_files.py <vesk> <source root> [linux-arm64]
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
ARM64 = len(sys.argv) > 3 and sys.argv[3] == "linux-arm64"
QEMU = ["qemu-aarch64", "-cpu", "max", "-L", "/usr/aarch64-linux-gnu"]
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


# AArch64 only: (source, status, stack bytes, what it prints). The first's text lies between
# its code and the data segment: the GOT, the globals after 2.4 MB of others, and the string
# after 1.1 MB of text are all more than 1 MiB from the code that uses them.
FAR_TEXT = "x" * (1100 * 1024)
ARM64_PROGRAMS = {
    "far.vesk": ('import io from "io";\nvar pad: [300000]i64;\nvar after: i64 = 41;\n'
                 'fn main() -> i32 {\n    let s = "%s";\n    let t = "far";\n    pad[299999] = 1;\n'
                 '    after += pad[299999];\n    io.println(t);\n    io.println("{s.len} {after}");\n    return 0;\n}\n'
                 % FAR_TEXT, 0, 0, "far\n1126400 42\n"),
    # A million frames: far beyond the default 8 MiB.
    "deep.vesk": ('@stack_size(268435456);\nimport io from "io";\n'
                  'fn down(n: i64) -> i64 { if (n == 0) { return 0; } return 1 + down(n - 1); }\n'
                  'fn main() -> i32 { io.println("{down(1000000)}"); return 6; }\n', 6, 268435456, "1000000\n"),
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
    names = set(re.findall(r"FUNC\s+GLOBAL\s+DEFAULT\s+UND\s+([^\s@]+)", p.stdout))
    if not names:
        fail(name, "readelf lists no dynamic symbols:\n" + p.stdout[:400])
    if names - C_FUNCTIONS:
        fail(name, "imports beyond the C functions: %s" % sorted(names - C_FUNCTIONS))


def arm64_headers(name, exe):
    """What llvm-readobj shows of an AArch64 executable."""
    # The dynamic relocations only: with symbol versions there are section headers, and
    # --relocs would list .rela.plt's again.
    p = subprocess.run(["llvm-readobj", "--file-headers", "--program-headers", "--dynamic-table", "--dyn-syms",
                        "--dyn-relocations", exe], capture_output=True, text=True)
    out = p.stdout
    if not re.search(r"Machine: EM_AARCH64 \(0xB7\)", out):
        fail(name, "llvm-readobj shows no machine 183")
    loads = re.findall(r"Type: PT_LOAD \(0x1\)\s+Offset: (0x[0-9A-F]+)\s+VirtualAddress: (0x[0-9A-F]+).*?Alignment: (\d+)",
                       out, re.S)
    if len(loads) != 2 or any(a != "65536" for _, _, a in loads):
        fail(name, "the PT_LOAD segments are not two aligned to 65536: %s" % loads)
    elif int(loads[1][0], 16) % 65536 or int(loads[1][1], 16) % 65536:
        fail(name, "the data segment is not on a 64 KiB boundary: %s" % (loads[1],))
    interp = subprocess.run(["readelf", "-l", exe], capture_output=True, text=True).stdout
    if "[Requesting program interpreter: /lib/ld-linux-aarch64.so.1]" not in interp:
        fail(name, "the interpreter is not /lib/ld-linux-aarch64.so.1")
    # Symbol 0 is undefined too.
    imports = len(re.findall(r"Section: Undefined \(0x0\)", out)) - 1
    slots = len(re.findall(r"R_AARCH64_JUMP_SLOT", out))
    if slots != imports or re.search(r"R_AARCH64_(?!JUMP_SLOT)", out):
        fail(name, "%d R_AARCH64_JUMP_SLOT relocations for %d imports, and no others" % (slots, imports))


def qemu_traced(name, exe, cwd, status, stack, printed):
    """The run under qemu-aarch64, whose -strace lines show the stub's system calls."""
    p = subprocess.run(QEMU + ["-strace", exe], cwd=cwd, capture_output=True, text=True, timeout=120)
    if p.returncode != status:
        fail(name, "ended with %d under qemu: %s" % (p.returncode, p.stderr[-400:]))
    if printed is not None and p.stdout != printed:
        fail(name, "printed %r, expected %r" % (p.stdout[:200], printed))
    calls = [l.split(" ", 1)[1] for l in p.stderr.splitlines() if re.match(r"\d+ \w+\(", l)]
    if not calls or not calls[-1].startswith("exit_group(%d)" % status):
        fail(name, "the last call is %r" % (calls[-1] if calls else None))
    # qemu names no MAP_STACK (0x20000).
    maps = [l for l in calls if l.startswith("mmap(NULL,%d,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS|MAP_NORESERVE"
                                             "|0x20000,-1,0) = 0x" % ((stack + 65536 + 4095) // 4096 * 4096))]
    if not stack:
        if any("MAP_NORESERVE|0x20000" in l for l in calls):
            fail(name, "maps a stack without @stack_size")
        return
    if len(maps) != 1:
        fail(name, "no mapping of the stack: %s" % [l for l in calls if l.startswith("mmap")][:4])
        return
    base = maps[0].rsplit("= ", 1)[1]
    if not any(l.startswith("mprotect(%s,65536,PROT_NONE) = 0" % base) for l in calls):
        fail(name, "the low 64 KiB of the stack at %s are not made inaccessible" % base)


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


def c_calls(work):
    """The programs that call the test library, libc or libm: the readers find nothing to warn
    about, and the layout holds with their libraries needed (the run path among the entries)."""
    native = os.path.join(ROOT, "tests", "e2e", "native")
    target = ["--target", "linux-arm64"] if ARM64 else []
    for f in sorted(os.listdir(native)):
        stem, ext = os.path.splitext(f)
        cmd = os.path.join(native, stem + ".cmd")
        if ext != ".vesk" or not os.path.exists(cmd) or open(cmd).read().split()[0] != "%f":
            continue
        exe = os.path.join(work, "c_" + stem)
        p = subprocess.run([VESK] + target + ["build", f, "-o", exe], cwd=native, capture_output=True, text=True)
        if p.returncode != 0:
            # A program the compiler refuses is judged where its refusal is written.
            continue
        name = "native/" + stem
        for problem in elf_check.check(exe):
            fail(name, problem)
        readers_quiet(name, exe)


def imported_versions(path):
    """Each undefined dynamic symbol of the file and the version it binds to (None: none), as
    readelf shows them."""
    p = subprocess.run(["readelf", "-W", "--dyn-syms", path], capture_output=True, text=True)
    found = {}
    for m in re.finditer(r"^\s*\d+: \S+\s+\d+ \S+\s+(?:GLOBAL|WEAK)\s+\S+\s+UND (\S+?)(?:@(\S+)(?: \(\d+\))?)?$", p.stdout, re.M):
        found[m.group(1)] = m.group(2)
    return found


def versions_like_gcc(work):
    """A program and a shared object that import from libc get, for each import, the version
    gcc gives a C program calling the same functions; readelf -V lists it."""
    cc = "aarch64-linux-gnu-gcc" if ARM64 else "gcc"
    if not shutil.which(cc):
        fail("versions", "%s is missing" % cc)
        return
    target = ["--target", "linux-arm64"] if ARM64 else []
    threads = os.path.join(ROOT, "tests", "e2e", "threads")
    lib_src = os.path.join(work, "versioned_lib.vesk")
    with open(lib_src, "w") as f:
        f.write('@profile(t1);\nimport io from "io";\nimport system from "system";\n'
                '@export("say")\nfn say(n: i64) -> i64 {\n    let l = system.lock_new();\n    system.lock(l);\n'
                '    io.println("said {n}");\n    system.unlock(l);\n    system.free(l, 0);\n    return n;\n}\n')
    builds = [("threads/timed_wake", threads, "timed_wake.vesk", [], "timed_wake"),
              ("examples/hello", os.path.join(ROOT, "examples"), "hello.vesk", [], "hello_versions"),
              ("versioned_lib", work, lib_src, ["--dll"], "libversioned.so")]
    for name, cwd, src, extra, out in builds:
        path = os.path.join(work, out)
        p = subprocess.run([VESK] + target + ["build"] + extra + [src, "-o", path], cwd=cwd, capture_output=True, text=True)
        if p.returncode != 0:
            fail(name, "did not build: %s" % p.stderr)
            continue
        ours = imported_versions(path)
        listed = subprocess.run(["readelf", "-V", path], capture_output=True, text=True).stdout
        if not ours or "File: libc.so.6" not in listed:
            fail(name, "readelf -V lists no versions of libc.so.6: %s" % listed[:300])
            continue
        twin = os.path.join(work, out + "_twin.c")
        with open(twin, "w") as f:
            f.write("".join("void %s(void);\n" % n for n in sorted(ours)))
            f.write("int main(int argc, char **argv) {\n    if (argc == 12345) {\n")
            f.write("".join("        %s();\n" % n for n in sorted(ours)))
            f.write("    }\n    return 0;\n}\n")
        p = subprocess.run([cc, "-fno-builtin", "-w", twin, "-o", twin[:-2]], capture_output=True, text=True)
        if p.returncode != 0:
            fail(name, "the C twin did not build: %s" % p.stderr[:400])
            continue
        theirs = imported_versions(twin[:-2])
        for sym in sorted(ours):
            if ours[sym] != theirs.get(sym):
                fail(name, "%s binds to %s, gcc's program to %s" % (sym, ours[sym], theirs.get(sym)))
        if name == "versioned_lib":
            for problem in elf_check.check_shared(path, exports=["say"]):
                fail(name, problem)
        else:
            for problem in elf_check.check(path):
                fail(name, problem)
        readers_quiet(name, path)


def main():
    work = tempfile.mkdtemp(prefix="vesk-elf-")
    try:
        cases = []
        programs = dict((k, v + (None,)) for k, v in PROGRAMS.items())
        if ARM64:
            programs.update(ARM64_PROGRAMS)
        for src, (text, status, stack, printed) in programs.items():
            with open(os.path.join(work, src), "w") as f:
                f.write(text)
            cases.append((src, work, src, status, stack, printed))
        cases.append(("examples/hello", os.path.join(ROOT, "examples"), "hello.vesk", 0, 0, None))
        c_calls(work)
        versions_like_gcc(work)
        target = ["--target", "linux-arm64"] if ARM64 else []
        for name, cwd, src, status, stack, printed in cases:
            exe = os.path.join(work, os.path.splitext(src)[0])
            p = subprocess.run([VESK] + target + ["build", src, "-o", exe], cwd=cwd, capture_output=True, text=True)
            if p.returncode != 0:
                fail(name, "did not build: %s" % p.stderr)
                continue
            for problem in elf_check.check(exe, stack=stack):
                fail(name, problem)
            readers_quiet(name, exe)
            dynamic_symbols(name, exe)
            if ARM64:
                arm64_headers(name, exe)
                qemu_traced(name, exe, cwd, status, stack, printed)
            else:
                traced(name, exe, status, stack)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("elf files%s: %d failures" % (" (linux-arm64)" if ARM64 else "", len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
