#!/usr/bin/env python3
"""Vesk DLLs in use under wine, against C twins.

tests/native/win64/dll/numbers.vesk is built with vesk build --target win64 --dll, and a second
DLL made from it with other values (other.dll, written here), both at the same preferred base.
host.c, built by mingw gcc and linked to numbers.dll directly, calls it with integer, float and
pointer-and-length arguments, reads a value its initialiser set once on attach, walks tables of
texts and functions, captures the stack in a callback below two of the DLL's frames (the walk
must reach main through their unwind data), then loads both DLLs by LoadLibraryA and
GetProcAddress, so that one of them moves. The same host.c over twin.c, built by gcc for this
machine, must print the same lines. pefile judges both DLLs.

    win64_dll.py VESK SOURCE_ROOT      (exit 77 without wine or mingw gcc)
"""
import os
import shutil
import subprocess
import sys
import tempfile

from wine_prefix import run_wine, wine_env, wine_ready

MINGW = "x86_64-w64-mingw32-gcc"


def main():
    vesk, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("wine") or not shutil.which(MINGW):
        print("win64 dll: skipped, wine or mingw gcc is missing")
        return 77
    here = os.path.join(root, "tests", "native", "win64", "dll")
    sys.path.insert(0, os.path.join(root, "tests", "tools"))
    import pe_check
    failures = []
    work = tempfile.mkdtemp(prefix="vesk-win64-dll-")
    try:
        with open(os.path.join(here, "numbers.vesk")) as f:
            source = f.read()
        other = (source.replace("1234", "5678").replace('"zero", "one", "two"', '"nil", "eins", "zwei"')
                 .replace("return 2 * x;", "return 3 * x;"))
        with open(os.path.join(work, "other.vesk"), "w") as f:
            f.write(other)
        shutil.copy(os.path.join(here, "numbers.vesk"), work)
        for name in ("numbers", "other"):
            p = subprocess.run([vesk, "build", "--target", "win64", "--dll", name + ".vesk", "-o", name + ".dll"], cwd=work,
                               capture_output=True)
            if p.returncode != 0:
                print("%s.dll did not build: %r" % (name, p.stderr))
                return 1
            dlls = os.environ.get("VESK_WIN64_DLL_DIR")
            failures += ["%s.dll: %s" % (name, problem) for problem in
                         pe_check.check(os.path.join(work, name + ".dll"), None, dlls)]
        host = os.path.join(here, "host.c")
        p = subprocess.run([MINGW, "-O1", host, "numbers.dll", "-o", "host.exe"], cwd=work, capture_output=True)
        if p.returncode != 0:
            print("host.exe did not build: %r" % p.stderr)
            return 1
        p = subprocess.run(["gcc", "-O1", "-DVESK_TWIN", host, os.path.join(here, "twin.c"), "-o", "twin"], cwd=work,
                           capture_output=True)
        if p.returncode != 0:
            print("the twin did not build: %r" % p.stderr)
            return 1
        twin = subprocess.run([os.path.join(work, "twin")], capture_output=True).stdout
        env = wine_env()
        wine_ready(env)
        run = run_wine(["wine", "host.exe"], want_rc=0, cwd=work, env=env, stdin=subprocess.DEVNULL, timeout=120)
        out = run.stdout.replace(b"\r\n", b"\n")
        if run.returncode != 0 or out != twin:
            failures.append("host.exe: status %d\n  printed %r\n  the twin %r\n  %r" %
                            (run.returncode, out, twin, run.stderr[-300:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 dll: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
