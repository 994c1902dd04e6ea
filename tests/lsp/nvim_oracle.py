#!/usr/bin/env python3
"""vesk-lsp's diagnostics through neovim's own client against `vesk check --diag json` of the
same files: what vim.diagnostic.get holds after the publish (line, byte column as neovim
converts the UTF-16 character back, severity, message) must be each diagnostic vesk check
prints, those of imported files as "in <base name>:<line>: <message>" at the start of an import
line; more only where vesk check reported an error.

Usage: nvim_oracle.py <nvim> <vesk-lsp> <vesk> <tests dir>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

nvim, server, vesk, tests = (os.path.abspath(a) if i else a for i, a in enumerate(sys.argv[1:5]))
here = os.path.dirname(os.path.abspath(__file__))
SEVERITY = {"error": 1, "warning": 2, "note": 3}


def vesk_check(path):
    run = subprocess.run([vesk, "--diag", "json", "check", path], cwd=os.path.dirname(path), capture_output=True,
                         text=True, timeout=120)
    return [json.loads(l) for l in run.stderr.splitlines() if l.startswith("{")]


def expected(path):
    """What neovim must hold, and whether vesk check reported an error."""
    lines = open(path, encoding="utf-8").read().split("\n")
    want = []
    diags = vesk_check(path)
    for d in diags:
        message = d["message"] + ("; " + d["hint"] if d["hint"] else "")
        file = os.path.normpath(os.path.join(os.path.dirname(path), d["file"]))
        if file == path:
            want.append((max(d["line"] - 1, 0), max(d["col"] - 1, 0), SEVERITY[d["severity"]], message))
        else:
            want.append(("import", "in %s:%d: %s" % (os.path.basename(file), d["line"], message), SEVERITY[d["severity"]]))
    return want, any(d["severity"] == "error" for d in diags), lines


def run_nvim(root, files, scratch):
    listing = os.path.join(scratch, "files.txt")
    with open(listing, "w") as f:
        f.write("\n".join(files) + "\n")
    out = os.path.join(scratch, "got.txt")
    env = dict(os.environ, VESK_LSP_SERVER=server, VESK_NVIM_OUT=out, VESK_NVIM_FILES=listing, VESK_NVIM_ROOT=root,
               HOME=scratch, XDG_CONFIG_HOME=scratch, XDG_DATA_HOME=scratch, XDG_STATE_HOME=scratch,
               XDG_CACHE_HOME=scratch)
    p = subprocess.run([nvim, "--headless", "-u", "NONE", "-i", "NONE", "-n", "-c",
                        "luafile " + os.path.join(here, "nvim_oracle.lua")],
                       env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
    got = open(out, encoding="utf-8").read().splitlines() if os.path.exists(out) else []
    return got, p


def judge(files, got):
    failures = []
    held = {}
    for line in got:
        m = re.match(r"^(\S+) (none|(\d+) (\d+) (\d+) (.*))$", line)
        if not m:
            failures.append("unread line: " + line)
            continue
        held.setdefault(m.group(1), [])
        if m.group(2) != "none":
            held[m.group(1)].append((int(m.group(3)), int(m.group(4)), int(m.group(5)), m.group(6)))
    for path in files:
        if path not in held:
            failures.append("%s: no diagnostics written" % path)
            continue
        want, erred, lines = expected(path)
        left = list(held[path])
        for w in want:
            if w[0] == "import":
                hit = next((g for g in left if g[3] == w[1] and g[2] == w[2] and
                            re.match(r"^\s*import\b", lines[g[0]]) and g[1] == len(lines[g[0]]) - len(lines[g[0]].lstrip())),
                           None)
            else:
                hit = w if w in left else None
            if hit is None:
                failures.append("%s: not held: %r" % (path, w))
            else:
                left.remove(hit)
        if left and not erred:
            failures.append("%s: held beyond vesk check, which passed: %r" % (path, left))
    return failures


def main():
    scratch = tempfile.mkdtemp()
    try:
        project = os.path.join(scratch, "projects")
        shutil.copytree(os.path.join(tests, "lsp", "projects"), project)
        open(os.path.join(project, ".git"), "w").close()
        runs = [
            (project, [os.path.join(project, f) for f in ("app/main.vesk", "app/clean.vesk", "app/core/t0_sum.vesk",
                                                          "text/wide.vesk")]),
            (os.path.join(tests, "e2e", "check"),
             [os.path.join(tests, "e2e", "check", f) for f in ("calls.vesk", "loops.vesk", "names.vesk")]),
        ]
        failures = []
        for root, files in runs:
            got, p = run_nvim(root, files, scratch)
            found = judge(files, got)
            if found:
                found.append("neovim wrote:\n%s\nstatus %d, stderr: %s" % ("\n".join(got), p.returncode,
                                                                            p.stderr.decode(errors="replace")))
            failures += found
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    if failures:
        return 1
    print("neovim holds what vesk check reports")
    return 0


if __name__ == "__main__":
    sys.exit(main())
