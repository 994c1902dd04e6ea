#!/usr/bin/env python3
"""Checks the float literals the checker folded in place against python's own double
arithmetic: every "L:C folded V" line of the dump must be the '%.17g' text of the expression
written at L:C up to the end of its statement, evaluated by python.
    fold_oracle.py <vesk_check_dump> <file.vesk>
"""
import re
import subprocess
import sys


def shown(v):
    text = "%.17g" % v
    return text if any(c in text for c in ".en") else text + ".0"


def main():
    dump, path = sys.argv[1], sys.argv[2]
    lines = open(path, encoding="utf-8").read().split("\n")
    out = subprocess.run([dump, "--annotations", path], capture_output=True, text=True).stdout
    folded = [m.groups() for m in re.finditer(r"^(\d+):(\d+) folded (\S+)$", out, re.M)]
    problems = []
    for line, col, value in folded:
        source = lines[int(line) - 1][int(col) - 1:].split(";")[0]
        # Written numbers are python's too; every literal is taken as a double, as folding does.
        expected = shown(eval(re.sub(r"(?<![\w.])(\d+)(?![\w.])", r"\1.0", source)))
        if expected != value:
            problems.append(f"{path}:{line}:{col}: folded {value}, python computes {expected} for {source}")
    if not folded:
        problems.append(f"{path}: nothing was folded")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
