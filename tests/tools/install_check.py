#!/usr/bin/env python3
"""An installation a user makes: `cmake --install` into a fresh prefix puts vesk and vesk-lsp in
bin and the standard library and the runtime sources in share/vesk, and the installed vesk, run
from a directory outside the checkout, finds them from its own path: an example that prints
through the runtime bridge prints what it prints in the checkout, and an import of the standard
library resolves to the installed copy. The installed vesk-lsp finds the same standard library.
    install_check.py <cmake> <build dir> <examples dir> <expected output of hello>"""
import json
import os
import subprocess
import sys
import tempfile
import shutil

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def main():
    cmake, build, examples, hello_out = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as top:
        # Deep enough that the build tree's lookups three levels up find nothing of ours.
        prefix = os.path.join(top, "a", "b", "prefix")
        p = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True)
        if p.returncode != 0:
            print(p.stdout + p.stderr)
            return 1
        vesk = os.path.join(prefix, "bin", "vesk")
        data = os.path.join(prefix, "share", "vesk")
        for path in (vesk, os.path.join(data, "stdlib", "io.vesk"), os.path.join(data, "rt", "linux", "veskrt100.vesk")):
            expect("installed " + os.path.relpath(path, prefix), os.path.isfile(path), True)

        work = os.path.join(top, "work")
        os.mkdir(work)
        shutil.copy2(os.path.join(examples, "hello.vesk"), work)
        p = subprocess.run([vesk, "run", "hello.vesk"], cwd=work, capture_output=True)
        with open(hello_out, "rb") as f:
            expect("hello stdout", p.stdout, f.read())
        expect("hello stderr", p.stderr, b"")
        expect("hello status", p.returncode, 0)

        with open(os.path.join(work, "uses_io.vesk"), "w") as f:
            f.write('import io from "io";\nfn main() -> i32 { return 0; }\n')
        p = subprocess.run([vesk, "deps", "uses_io.vesk"], cwd=work, capture_output=True, text=True)
        expect("io resolves to", p.stdout, "io -> %s\n" % os.path.join(data, "stdlib", "io.vesk"))
        expect("deps status", p.returncode, 0)

        def frame(message):
            body = json.dumps(message).encode()
            return b"Content-Length: %d\r\n\r\n" % len(body) + body
        lsp = os.path.join(prefix, "bin", "vesk-lsp")
        session = frame({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"capabilities": {}}}) + \
            frame({"jsonrpc": "2.0", "id": 2, "method": "shutdown"}) + frame({"jsonrpc": "2.0", "method": "exit"})
        p = subprocess.run([lsp], input=session, cwd=work, capture_output=True)
        expect("vesk-lsp status", p.returncode, 0)
        want = ('"message":"stdlib: %s"' % os.path.join(data, "stdlib")).encode()
        expect("vesk-lsp finds the installed stdlib", want in p.stdout, True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
