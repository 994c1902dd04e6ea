#!/usr/bin/env python3
"""The win64 bridge's exact codes under wine, in programs built by vesk build --target win64
with the bridge linked in.

tests/native/win64/bridge_codes.vesk calls the bridge's conversions by their own names and
prints the refusals of text and paths, the long-path forms at the 247/248-unit edge, the
result-buffer rule, the link targets read from reparse data and every row of both error maps;
tests/native/win64/bridge_files.vesk prints the answers of this platform's own (a read-only file
cannot be deleted, a trap-log count below zero) and lists a tree it made. Each runs in an empty
directory of its own and must print its .out file byte for byte (the working directory written
as <cwd>), except the closing listing and "tree" lines of bridge_files, which must agree with
what python's os.listdir and os.lstat read in the tree the program left: kinds, file sizes,
modification seconds and read-only.

tests/native/win64/two_bridges holds two copies of the bridge in one process: main.exe links it
in and drops, through its copy, the strings that words.dll (built with --runtime shared, so
importing veskrt100.dll) builds through the other; each must be a block of the process heap.

    win64_bridge.py VESK SOURCE_ROOT      (without wine: skipped, or failed under VESK_CI)
"""
import difflib
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from wine_prefix import run_wine, wine_env, wine_ready

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from skip import missing  # noqa: E402

PROGRAMS = ("bridge_codes", "bridge_files")


def kind_of(st):
    return 1 if stat.S_ISDIR(st.st_mode) else 2 if stat.S_ISLNK(st.st_mode) else 0


def tree_line(work, path):
    """The line bridge_files prints for a path, from python's own reading of it."""
    st = os.lstat(os.path.join(work, path))
    kind = kind_of(st)
    # Windows reports no size for a directory.
    size = 0 if kind == 1 else st.st_size
    read_only = 0 if st.st_mode & stat.S_IWUSR else 1
    return "tree %s 0 %d %d %d %d" % (path, kind, size, st.st_mtime_ns // 1000000000, read_only)


def listing_line(work, path):
    names = sorted(os.listdir(os.path.join(work, path)))
    return "list %s:%s" % (path, "".join(" %s:%d" % (n, kind_of(os.lstat(os.path.join(work, path, n)))) for n in names))


def judge_tree(lines, work):
    """The closing listing and tree lines of bridge_files against python, and the lines
    before them, which the .out file holds."""
    at = next((i for i, l in enumerate(lines) if l.startswith("tree ")), 0) - 1
    if at < 0 or not lines[at].startswith("list "):
        return lines, ["bridge_files: no closing listing and tree lines"]
    failures = []
    for line in lines[at:]:
        if line.startswith("list "):
            want = listing_line(work, line[5:line.index(":")])
        else:
            want = tree_line(work, line.split(" ")[1])
        if line != want:
            failures.append("bridge_files: the bridge says %r, python %r" % (line, want))
    return lines[:at], failures


def two_bridges(vesk, root, scratch):
    here = os.path.join(root, "tests", "native", "win64", "two_bridges")
    work = os.path.join(scratch, "two_bridges")
    os.mkdir(work)
    # The link check of main.exe finds words.dll among the DLLs it reads.
    env = dict(os.environ)
    env["VESK_WIN64_DLL_DIR"] = ":".join(d for d in (os.environ.get("VESK_WIN64_DLL_DIR"), work) if d)
    for args in (["--dll", "--runtime", "shared", "words.vesk", "-o", "words.dll"], ["main.vesk", "-o", "main.exe"]):
        args[-3] = os.path.join(here, args[-3])
        p = subprocess.run([vesk, "build", "--target", "win64"] + args, cwd=work, env=env, capture_output=True)
        if p.returncode != 0:
            return ["two_bridges: %s did not build: %s" % (args[-3], p.stderr.decode(errors="replace"))]
    if not os.path.exists(os.path.join(work, "veskrt100.dll")):
        return ["two_bridges: the build of words.dll put no veskrt100.dll beside it"]
    run = run_wine(["wine", "main.exe"], want_rc=0, cwd=work, stdin=subprocess.DEVNULL, env=wine_env(), timeout=120)
    with open(os.path.join(here, "main.out"), "rb") as f:
        want = f.read()
    if run.returncode != 0 or run.stdout != want:
        return ["two_bridges: status %d, %r (want %r) %r" % (run.returncode, run.stdout[-300:], want, run.stderr[-300:])]
    return []


def main():
    vesk, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("wine"):
        missing("wine")
    failures = []
    scratch = tempfile.mkdtemp(prefix="vesk-win64-bridge-")
    try:
        wine_ready(wine_env())
        for name in PROGRAMS:
            source = os.path.join(root, "tests", "native", "win64", name + ".vesk")
            exe = os.path.join(scratch, name + ".exe")
            p = subprocess.run([vesk, "build", "--target", "win64", source, "-o", exe], capture_output=True)
            if p.returncode != 0:
                failures.append("%s did not build: %s" % (name, p.stderr.decode(errors="replace")))
                continue
            work = os.path.join(scratch, name)
            os.mkdir(work)
            run = run_wine(["wine", exe], want_rc=0, cwd=work, stdin=subprocess.DEVNULL, env=wine_env(), timeout=120)
            if run.returncode != 0:
                failures.append("%s: status %d, %r" % (name, run.returncode, run.stderr[-400:]))
                continue
            lines = run.stdout.decode("utf-8", errors="replace").split("\n")
            if name == "bridge_files":
                lines, tree_failures = judge_tree(lines[:-1], work)
                failures += tree_failures
                lines.append("")
            got = "\n".join(lines)
            with open(os.path.join(root, "tests", "native", "win64", name + ".out"), encoding="utf-8") as f:
                want = f.read()
            if got != want:
                diff = difflib.unified_diff(want.splitlines(), got.splitlines(), "expected", "wine", lineterm="")
                failures.append("%s:\n%s" % (name, "\n".join(list(diff)[:60])))
        failures += two_bridges(vesk, root, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 bridge: %d programs and two bridges in one process, %d failed" % (len(PROGRAMS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
