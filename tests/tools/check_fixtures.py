#!/usr/bin/env python3
"""Judges the fixtures of `vesk check` together: a check that fails (status 1) shows at least one
error and a check that passes shows none, and every line of a JSON fixture's standard error is a
JSON object with the renderer's fields.
    check_fixtures.py <fixture directory>
"""
import json
import os
import sys

FIELDS = {"file", "line", "col", "severity", "message", "hint"}


def read(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return default


def main():
    problems = []
    for dirpath, _, files in sorted(os.walk(sys.argv[1])):
        group_cmd = read(os.path.join(dirpath, "cmd"))
        stems = sorted({f.rsplit(".", 1)[0] for f in files if f.endswith((".vesk", ".cmd")) and f != "cmd"})
        for stem in stems:
            base = os.path.join(dirpath, stem)
            cmd = read(base + ".cmd", group_cmd)
            if not cmd:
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
            if rc == 1 and errors == 0:
                problems.append(f"{base}: the check failed without an error")
            if rc == 0 and errors:
                problems.append(f"{base}: the check passed with {errors} error(s)")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
