#!/usr/bin/env python3
"""Holds the facts of `vesk_check_dump --facts` to the source they describe: every fact whose
name points into the file names the bytes at that offset, every text is one JSON string, and
at least one fact was delivered for each file. A file whose .cmd asks for completion
(--complete NAME) is held so by its candidates instead.
    facts_oracle.py <vesk_check_dump> <file.vesk>...
"""
import json
import os
import re
import subprocess
import sys

LINE = re.compile(r"^(\d+):(\d+) (\d+):(\w+) (\S+) decl=([01]) .* at=(\d+|-) text=(.*)$")


def main():
    dump, paths = sys.argv[1], sys.argv[2:]
    problems = []
    for path in paths:
        source = open(path, "rb").read()
        mode = ["--facts"]
        if os.path.exists(path[:-5] + ".cmd"):
            words = open(path[:-5] + ".cmd").read().split()
            if "--complete" in words:
                mode = words[words.index("--complete"):words.index("--complete") + 2]
        out = subprocess.run([dump, *mode, path], capture_output=True).stdout.decode("utf-8")
        facts = 0
        for line in out.split("\n"):
            m = LINE.match(line)
            if not m:
                continue
            facts += 1
            name, at, text = m.group(5), m.group(7), m.group(8)
            try:
                json.loads(text)
            except ValueError:
                problems.append(f"{path}: the text is not one JSON string: {line}")
            if at != "-" and source[int(at):int(at) + len(name.encode())] != name.encode():
                problems.append(f"{path}: offset {at} does not hold {name}: {line}")
        if not facts:
            problems.append(f"{path}: no fact was delivered")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
