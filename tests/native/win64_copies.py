#!/usr/bin/env python3
"""The DLLs a win64 build copies beside its executable.

A home of its own (a copy of vesk, the runtime sources, fake DLLs in its lib/win64): a program
importing veskrt100 and gpu100, built with --runtime shared, gets veskrt100.dll, gpu100.dll,
mirra100.dll and gl100.dll copied once each, each line "  + <path>" and the bytes the home's.
A second build copies nothing; a DLL changed in the home is copied again, alone. A program
importing nothing, or only a system DLL the home does not hold, copies nothing; one importing
gpu100 alone gets veskrt100.dll too; and the executable imports exactly kernel32, veskrt100 and
gpu100 (pefile).

    win64_copies.py VESK          (exit 77 without pefile)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NAMES = ("veskrt100.dll", "gpu100.dll", "mirra100.dll", "gl100.dll")


def main():
    vesk_in = os.path.abspath(sys.argv[1])
    try:
        import pefile
    except ImportError:
        print("win64 copies: skipped, python3-pefile is missing")
        return 77
    failures = []
    work = tempfile.mkdtemp(prefix="vesk-win64-copies-")
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        vesk = os.path.join(home, "vesk")
        shutil.copy(vesk_in, vesk)
        shutil.copytree(os.path.join(os.path.dirname(vesk_in), "rt"), os.path.join(home, "rt"))
        libs = os.path.join(home, "lib", "win64")
        os.makedirs(libs)
        for name in NAMES:
            with open(os.path.join(libs, name), "wb") as f:
                f.write(name.encode() * 500)
        with open(os.path.join(work, "gpu.vesk"), "w") as f:
            f.write("@link(\"veskrt100\");\nextern fn __veskrt_pid() -> i64;\n"
                    "@link(\"gpu100\");\nextern fn gpu_frame() -> i64;\n"
                    "fn main() -> i32 { return (__veskrt_pid() + gpu_frame()) as i32; }\n")
        with open(os.path.join(work, "plain.vesk"), "w") as f:
            f.write("fn main() -> i32 { return 3; }\n")
        # gpu100 alone: the runtime bridge comes with the home's libraries it found.
        with open(os.path.join(work, "gpu_only.vesk"), "w") as f:
            f.write("@link(\"gpu100\");\nextern fn gpu_frame() -> i64;\n"
                    "fn main() -> i32 { return gpu_frame() as i32; }\n")
        # A system DLL the home does not hold: nothing to copy, and so no runtime bridge either.
        with open(os.path.join(work, "system.vesk"), "w") as f:
            f.write("@profile(t0);\n@link(\"user32\");\nextern fn MessageBeep(kind: u32) -> i32;\n"
                    "fn main() -> i32 { return MessageBeep(0); }\n")
        os.makedirs(os.path.join(work, "out"))

        def build(name, out):
            p = subprocess.run([vesk, "--runtime", "shared", "build", "--target", "win64", "--skip-link-check",
                                name + ".vesk", "-o", out], cwd=work, capture_output=True, text=True)
            if p.returncode != 0 or p.stderr:
                failures.append("%s: status %d, %r" % (name, p.returncode, p.stderr))
            return re.findall(r"^  \+ (.*)$", p.stdout, re.M)

        copied = build("gpu", "out/g.exe")
        if sorted(copied) != sorted("out/" + n for n in NAMES) or len(copied) != len(NAMES):
            failures.append("first build copied %r" % copied)
        for name in NAMES:
            with open(os.path.join(work, "out", name), "rb") as a, open(os.path.join(libs, name), "rb") as b:
                if a.read() != b.read():
                    failures.append("%s is not the home's" % name)
        copied = build("gpu", "out/g.exe")
        if copied:
            failures.append("a second build copied %r" % copied)
        with open(os.path.join(libs, "gl100.dll"), "wb") as f:
            f.write(b"a newer gl100")
        copied = build("gpu", "out/g.exe")
        if copied != ["out/gl100.dll"]:
            failures.append("after gl100.dll changed, copied %r" % copied)
        pe = pefile.PE(os.path.join(work, "out", "g.exe"))
        dlls = [e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT]
        if dlls != ["kernel32.dll", "veskrt100.dll", "gpu100.dll"]:
            failures.append("the executable imports %r" % dlls)
        os.makedirs(os.path.join(work, "plain_out"))
        copied = build("plain", "plain_out/p.exe")
        if copied or sorted(os.listdir(os.path.join(work, "plain_out"))) != ["p.exe"]:
            failures.append("a program importing nothing copied %r" % copied)
        os.makedirs(os.path.join(work, "gpu_only_out"))
        copied = build("gpu_only", "gpu_only_out/g.exe")
        if sorted(copied) != sorted("gpu_only_out/" + n for n in NAMES):
            failures.append("a program importing gpu100 alone copied %r" % copied)
        os.makedirs(os.path.join(work, "system_out"))
        copied = build("system", "system_out/s.exe")
        if copied or sorted(os.listdir(os.path.join(work, "system_out"))) != ["s.exe"]:
            failures.append("a program importing a system DLL copied %r" % copied)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 copies: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
