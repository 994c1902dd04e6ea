#!/usr/bin/env python3
"""What opening hostile documents lets vesk-lsp do, traced by strace: documents with an endless
compile-time loop, an extern call at compile time, an @embed of /etc/passwd, an @embed through a
link that leaves the tree, text printed at compile time, and imports of /dev/stdin, /dev/zero
and a FIFO (directly and through links inside the tree), and a shader region. Each must get the diagnostics
`vesk check` gives the same file, within bounded time, and after start-up the server must run
no program, open nothing for writing, load no shared library and make no socket; nothing the
checks print may reach the protocol stream, and none of the hostile files may be opened.

Usage: safety.py <vesk-lsp> <vesk>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tools"))
import protocol as P  # noqa: E402
from skip import missing  # noqa: E402

server, vesk = (os.path.abspath(a) for a in sys.argv[1:3])
MAIN = "fn main() -> i32 { return 0; }\n"
DOCUMENTS = {
    "loop.vesk": "@vesk { var i: i64 = 0; while (true) { i = i + 1; } }\n" + MAIN,
    "extern.vesk": "extern fn getpid() -> i32;\nfn pid() -> i32 { return getpid(); }\n@vesk const P = pid();\n" + MAIN,
    "passwd.vesk": '@vesk const P = @embed("/etc/passwd");\n' + MAIN,
    "link.vesk": '@vesk const P = @embed("./out_link/passwd");\n' + MAIN,
    "print.vesk": '@vesk { @println("printed at compile time"); }\n' + MAIN,
    "stdin.vesk": 'import x from "/dev/stdin";\n' + MAIN,
    "zero.vesk": 'import z from "/dev/zero";\n' + MAIN,
    "fifo.vesk": 'import p from "./pipe";\n' + MAIN,
    "stdin_link.vesk": 'import x from "./in";\n' + MAIN,
    "zero_link.vesk": 'import z from "./zeros";\n' + MAIN,
    # A shader region, whose emitter the check of an editor never runs.
    "shader.vesk": 'import gpu from "gpu";\n' + MAIN + "#shader\ncompute(64) fn words(dst: []i32) {\n"
                   '    let i = gpu.global_id().x;\n    let s = "text";\n    dst[i] = s.len as i32;\n}\n',
}
# The gpu module a shader region needs, beside the documents.
GPU = ("pub struct Shader { glsl: string; msl: string; layout: string; spirv: string; }\n"
       "pub struct UVec3 { x: u32; y: u32; z: u32; }\n"
       "pub fn global_id() -> UVec3 { return UVec3 { x: 0, y: 0, z: 0 }; }\n")
HOSTILE = ("/etc/passwd", "/dev/stdin", "/dev/zero", "pipe.vesk", "in.vesk", "zeros.vesk")  # the tree's own by name
SEVERITY = {"error": 1, "warning": 2, "note": 3}
DEADLINE = 120  # seconds for every document's diagnostics, under a sanitizer and strace


def project(root):
    open(os.path.join(root, ".git"), "w").close()
    os.symlink("/etc", os.path.join(root, "out_link"))
    os.symlink("/dev/stdin", os.path.join(root, "in.vesk"))
    os.symlink("/dev/zero", os.path.join(root, "zeros.vesk"))
    os.mkfifo(os.path.join(root, "pipe.vesk"))
    with open(os.path.join(root, "gpu.vesk"), "w") as f:
        f.write(GPU)
    for name, text in DOCUMENTS.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)


def expected(root, name):
    run = subprocess.run([vesk, "--diag", "json", "check", os.path.join(root, name)], cwd=root, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120)
    want = []
    for line in run.stderr.splitlines():
        if line.startswith("{"):
            d = json.loads(line)
            message = d["message"] + ("; " + d["hint"] if d["hint"] else "")
            want.append((max(d["line"] - 1, 0), max(d["col"] - 1, 0), SEVERITY[d["severity"]], message))
    return want


def serve(root, trace):
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}  # LeakSanitizer cannot run traced
    s = P.Server(["strace", "-f", "-qq", "-o", trace, "-e", "trace=file,process,network,read", server], env=env)
    uri = lambda name: "file://" + os.path.join(root, name)  # noqa: E731
    s.send(P.init(rootUri=uri("")[:-1]), P.note("initialized", {}))
    for i, (name, text) in enumerate(DOCUMENTS.items()):
        s.send(P.note("textDocument/didOpen",
                      {"textDocument": {"uri": uri(name), "languageId": "vesk", "version": i + 1, "text": text}}))
    got, start = {}, time.time()
    while len(got) < len(DOCUMENTS) and time.time() - start < DEADLINE:
        body = s.read_frame(DEADLINE - (time.time() - start))
        if body is None:
            break
        m = json.loads(body)
        if m.get("method") == "textDocument/publishDiagnostics":
            got[os.path.basename(m["params"]["uri"])] = [
                (d["range"]["start"]["line"], d["range"]["start"]["character"], d["severity"], d["message"])
                for d in m["params"]["diagnostics"]]
    seconds = time.time() - start
    s.send(P.req(90, "shutdown"), P.note("exit"))
    rc, out, err = s.finish()
    return got, seconds, rc, out, err


def judge_trace(lines, root):
    """What the traced process did after it started reading its input."""
    hostile = {h if h.startswith("/") else os.path.join(root, h) for h in HOSTILE}
    failures = []
    started = False
    execs = 0
    for line in lines:
        call = re.sub(r"^\d+\s+", "", line)
        if re.match(r"(execve|execveat)\(", call):
            execs += 1
            if execs > 1:
                failures.append("ran a program: " + call)
        if re.match(r"(fork|vfork)\(", call):
            failures.append("forked: " + call)
        if re.match(r"(socket|socketpair|connect|bind)\(", call):
            failures.append("made a socket: " + call)
        if not started:
            started = call.startswith("read(0,")
            continue
        opened = re.match(r'(open|openat|creat|openat2)\((?:[A-Z_\d]+, )?"([^"]*)"(.*)', call)
        if not opened:
            continue
        path, rest = opened.group(2), opened.group(3)
        if opened.group(1) == "creat" or re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND", rest):
            failures.append("opened for writing: " + call)
        if re.search(r"\.so(\.\d+)*$", path):
            failures.append("loaded a library: " + call)
        if path in hostile or path.startswith(os.path.join(root, "out_link")):
            failures.append("opened a hostile file: " + call)
    if not started:
        failures.append("the trace never shows the input read")
    return failures


def main():
    if not shutil.which("strace"):
        missing("strace")
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-lsp-safety-") as scratch:
        root = os.path.join(os.path.realpath(scratch), "w")
        os.mkdir(root)
        project(root)
        want = {name: expected(root, name) for name in DOCUMENTS}
        trace = os.path.join(scratch, "trace.txt")
        got, seconds, rc, out, err = serve(root, trace)
        try:
            P.frames_of(out)
        except AssertionError as e:
            failures.append("the protocol stream: %s" % e)
        if rc != 0:
            failures.append("exit code %d" % rc)
        if err:
            failures.append("standard error: " + err.decode(errors="replace")[:2000])
        for name in DOCUMENTS:
            if name not in got:
                failures.append("%s: no diagnostics within %d s" % (name, DEADLINE))
            elif got[name] != want[name]:
                failures.append("%s:\n  got  %r\n  want %r" % (name, got[name], want[name]))
            elif name != "print.vesk" and not want[name]:
                failures.append("%s: vesk check found nothing wrong" % name)
        with open(trace, errors="replace") as f:
            failures += judge_trace(f.read().splitlines(), root)
    for f in failures:
        print("FAIL", f)
    print("%d documents in %.1f s, %d failures" % (len(DOCUMENTS), seconds, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
