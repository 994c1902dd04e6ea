#!/usr/bin/env python3
"""The win64 bridge's exact codes under wine, in programs built by vesk build --target win64
with the bridge linked in.

tests/native/win64/bridge_codes.vesk calls the bridge's conversions by their own names and
prints the refusals of text and paths, the long-path forms at the 247/248-unit edge, the
result-buffer rule, the program's own path past 512 units (it runs from that deep), the link
targets read from reparse data and every row of both error maps;
tests/native/win64/bridge_files.vesk prints the answers of this platform's own (a read-only file
cannot be deleted, a trap-log count below zero) and lists a tree it made. Each runs in an empty
directory of its own and must print its .out file byte for byte (the working directory written
as <cwd>), except the closing listing and "tree" lines of bridge_files, which must agree with
what python's os.listdir and os.lstat read in the tree the program left: kinds, file sizes,
modification seconds and read-only.

The locks of tests/native/bridge/oracles/lock.vesk meet a python3 holder across processes: wine
keeps Windows locks as POSIX record locks, so the holder takes fcntl.lockf where the Linux
oracle takes fcntl.flock. Mode 6 and mode 5 against an exclusive holder give -22, mode 5
beside a shared one 0, and the program's own exclusive lock keeps python3's away.

    win64_bridge.py VESK SOURCE_ROOT      (without wine: skipped, or failed under VESK_CI)
"""
import difflib
import fcntl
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


def lock_lines(exe, work, path, modes):
    run = run_wine(["wine", exe, path] + modes, want_rc=0, cwd=work, stdin=subprocess.DEVNULL, env=wine_env(),
                   timeout=120)
    return run.stdout.decode(errors="replace").splitlines()


def locks(vesk, root, scratch):
    work = os.path.join(scratch, "locks")
    os.mkdir(work)
    exe = os.path.join(work, "lock.exe")
    source = os.path.join(root, "tests", "native", "bridge", "oracles", "lock.vesk")
    p = subprocess.run([vesk, "build", "--target", "win64", source, "-o", exe], capture_output=True)
    if p.returncode != 0:
        return ["locks: lock.vesk did not build: %s" % p.stderr.decode(errors="replace")]
    path = os.path.join(work, "lock.txt")
    with open(path, "w") as f:
        f.write("locked")
    wine_file = "Z:" + path.replace("/", "\\")
    failures = []
    holder = os.open(path, os.O_RDWR)
    try:
        for lock, modes, want in ((fcntl.LOCK_EX, ["6", "5"], ["flock 6: -22", "flock 5: -22"]),
                                  (fcntl.LOCK_SH, ["6", "5"], ["flock 6: -22", "flock 5: 0"]),
                                  (fcntl.LOCK_UN, ["6"], ["flock 6: 0"])):
            fcntl.lockf(holder, lock)
            got = lock_lines(exe, work, wine_file, modes)
            if got != want:
                failures.append("locks: against python's lockf %d, %r where %r" % (lock, got, want))
        # The program holds its lock until its standard input ends.
        child = subprocess.Popen(["wine", exe, wine_file, "2"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=wine_env(), cwd=work)
        try:
            first = child.stdout.readline()
            if first != b"flock 2: 0\n":
                failures.append("locks: the program's own lock answered %r" % first)
            else:
                try:
                    fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    failures.append("locks: python3 took the lock the program holds")
                except OSError:
                    pass
        finally:
            child.stdin.close()
            child.wait(timeout=120)
    finally:
        os.close(holder)
    return failures


def main():
    vesk, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("wine"):
        missing("wine")
    failures = []
    scratch = tempfile.mkdtemp(prefix="vesk-win64-bridge-")
    try:
        wine_ready(wine_env())
        # The programs lie deeper than 512 units, the size exe_path's buffer starts from.
        bin_dir = os.path.join(scratch, *(["directory-of-the-programs-" + "x" * 40] * 9))
        os.makedirs(bin_dir)
        for name in PROGRAMS:
            source = os.path.join(root, "tests", "native", "win64", name + ".vesk")
            exe = os.path.join(bin_dir, name + ".exe")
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
        failures += locks(vesk, root, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 bridge: %d programs and locks across processes, %d failed" % (len(PROGRAMS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
