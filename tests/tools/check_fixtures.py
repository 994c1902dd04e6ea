#!/usr/bin/env python3
"""Judges the fixtures of `vesk check` together: a check that fails (status 1) shows at least one
error and a check that passes shows none, every line of a JSON fixture's standard error is a
JSON object with the renderer's fields, and every shader description a fixture prints is JSON
without non-finite numbers, its nodes led by kind, line and col.
    check_fixtures.py <fixture directory>...
"""
import json
import os
import subprocess
import sys

FIELDS = {"file", "line", "col", "severity", "message", "hint"}


def read(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return default


def refuse(name):
    raise ValueError("non-finite constant " + name)


def pairs(p):
    keys = [k for k, _ in p]
    if len(set(keys)) != len(keys):
        raise ValueError("a key twice: %s" % keys)
    if keys and keys[0] == "kind" and p[0][1] != "none" and keys[1:3] != ["line", "col"]:
        raise ValueError("node keys out of order: %s" % keys)
    return dict(p)


def tree_problems(base, text):
    problems = []
    for l in text.splitlines():
        if not l.startswith("{"):
            continue
        try:
            t = json.loads(l, parse_constant=refuse, object_pairs_hook=pairs)
        except ValueError as e:
            problems.append(f"{base}.out: not a shader description ({e}): {l[:80]}")
            continue
        if list(t)[:5] != ["name", "line", "col", "stage", "workgroup"]:
            problems.append(f"{base}.out: a description begins {list(t)[:5]}")
    return problems


def main():
    problems = []
    walks = [w for d in sys.argv[1:] for w in sorted(os.walk(d))]
    for dirpath, _, files in walks:
        group_cmd = read(os.path.join(dirpath, "cmd"))
        stems = {f.rsplit(".", 1)[0] for f in files if f.endswith((".vesk", ".cmd")) and f != "cmd"}
        # A group whose sources are written when its fixtures run: its generator lists them.
        if "generate.py" in files:
            listed = subprocess.run([sys.executable, os.path.join(dirpath, "generate.py"), "--list"],
                                    capture_output=True, text=True, check=True).stdout
            stems |= set(listed.split())
        stems = sorted(stems)
        for stem in stems:
            base = os.path.join(dirpath, stem)
            cmd = read(base + ".cmd", group_cmd)
            # A group of many commands: only its checks are judged here.
            if "check" not in cmd.split():
                continue
            is_json = "--diag json" in cmd
            rc = int(read(base + ".rc", "0").strip() or "0")
            lines = [l for l in read(base + ".err").splitlines() if l]
            errors = 0
            for l in lines:
                if is_json:
                    try:
                        d = json.loads(l)
                    except json.JSONDecodeError as e:
                        problems.append(f"{base}.err: not JSON ({e}): {l}")
                        continue
                    if not isinstance(d, dict) or set(d) != FIELDS:
                        problems.append(f"{base}.err: not a diagnostic object: {l}")
                        continue
                    errors += d["severity"] == "error"
                else:
                    errors += ": error: " in l or l.startswith("error: ")
            if "--shader-trees" in cmd:
                problems += tree_problems(base, read(base + ".out"))
            if rc == 1 and errors == 0:
                problems.append(f"{base}: the check failed without an error")
            if rc == 0 and errors:
                problems.append(f"{base}: the check passed with {errors} error(s)")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
