#!/usr/bin/env python3
"""Runs the table of @emit error cases: each case is written to <name>.vesk in a scratch
directory and checked twice, plainly and with --diag json. The plain standard error must equal
the case's expectation byte for byte; every JSON line must parse and name the same file, line,
column, severity and message as the plain line at the same place.

Table format: a line "=== <name>" starts a case, the source follows, a line "---" ends the
source and the expected standard error follows up to the next case. VESK_UPDATE=1 rewrites the
expectations from what vesk printed.

  ct_emit_errors.py <vesk> <table>
"""
import json
import os
import subprocess
import sys
import tempfile


def read_table(path):
    cases = []
    name, source, expected, part = None, [], [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("=== "):
                if name:
                    cases.append((name, "".join(source), "".join(expected)))
                name, source, expected, part = line[4:].strip(), [], [], "source"
            elif line == "---\n" and part == "source":
                part = "expected"
            elif part == "source":
                source.append(line)
            elif part == "expected":
                expected.append(line)
    if name:
        cases.append((name, "".join(source), "".join(expected)))
    return cases


def run(vesk, cwd, args):
    p = subprocess.run([vesk] + args, cwd=cwd, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stderr


def main():
    vesk, table = os.path.abspath(sys.argv[1]), sys.argv[2]
    cases = read_table(table)
    update = os.environ.get("VESK_UPDATE") == "1"
    failures = 0
    got_all = {}
    with tempfile.TemporaryDirectory() as work:
        for name, source, expected in cases:
            path = os.path.join(work, name + ".vesk")
            with open(path, "w", encoding="utf-8") as f:
                f.write(source)
            rc, plain = run(vesk, work, ["check", name + ".vesk"])
            got_all[name] = plain
            if rc != 1:
                print(f"{name}: exit status {rc}, expected 1")
                failures += 1
            if not update and plain != expected:
                print(f"{name}: standard error differs\n--- expected\n{expected}--- got\n{plain}")
                failures += 1
            jrc, js = run(vesk, work, ["--diag", "json", "check", name + ".vesk"])
            lines = [l for l in plain.splitlines() if not l.startswith("error: compilation failed")]
            records = [l for l in js.splitlines() if l.strip()]
            if jrc != rc or len(records) != len(lines):
                print(f"{name}: JSON run gave {len(records)} records (status {jrc}) for {len(lines)} plain lines")
                failures += 1
                continue
            for plain_line, record in zip(lines, records):
                try:
                    d = json.loads(record)
                except ValueError as e:
                    print(f"{name}: not JSON: {record!r} ({e})")
                    failures += 1
                    continue
                head = f"{d['file']}:{d['line']}:{d['col']}: {d['severity']}: {d['message']}"
                if not plain_line.startswith(head):
                    print(f"{name}: JSON {head!r} does not match plain {plain_line!r}")
                    failures += 1
    if update:
        with open(table, "w", encoding="utf-8") as f:
            for name, source, _ in cases:
                f.write(f"=== {name}\n{source}---\n{got_all[name]}")
    print(f"{len(cases)} cases, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
