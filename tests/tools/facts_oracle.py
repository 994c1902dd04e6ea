#!/usr/bin/env python3
"""Holds the facts of `vesk_check_dump --facts` to the source they describe and to what the
front end says of the same file:
  - every fact whose name points into the file names the bytes at that offset, every text is one
    JSON string, and at least one fact was delivered for each file;
  - every declaration fact whose name is written in the file points its def_pos at a declaration
    of the "ast-full 1" dump (`vesk ast --full`) that carries the name (or, for a member, its
    owner's name) at that position;
  - every identifier token of `vesk tokens` gets a fact at its position, but for the positions
    listed in facts_exempt.txt beside the fixtures ("<file> <line>:<col> why").
A file whose .cmd asks for completion (--complete NAME) is held by its candidates instead, to the
first rule only.
    facts_oracle.py <vesk_check_dump> <vesk> <file.vesk>...
"""
import json
import os
import re
import subprocess
import sys

LINE = re.compile(r"^(\d+):(\d+) (\d+):(\w+) (\S+) decl=([01]) def=(\d+):(\d+) type_def=\S+ exact=([01]) "
                  r"container=(\S+) .* at=(\d+|-) text=(.*)$")
# A declaration, or one of an @emit template (where what the template emits is declared).
DECL = re.compile(r'^\s*(?:decl )?\w+ name="([^"]*)".* @(\d+):(\d+)$')
TOKEN = re.compile(r"^\s*(\d+):(\d+)\s+IDENT\s")


def line_col(source, offset):
    line = source.count(b"\n", 0, offset) + 1
    return line, offset - (source.rfind(b"\n", 0, offset) + 1) + 1


def short(name):
    return re.split(r"[.~]", name)[-1]


def exemptions(paths):
    out = set()
    for d in {os.path.dirname(p) for p in paths}:
        f = os.path.join(d, "facts_exempt.txt")
        if not os.path.exists(f):
            continue
        for l in open(f):
            w = l.split()
            if len(w) >= 2 and not l.startswith("#"):
                out.add((w[0], w[1]))
    return out


def main():
    dump, vesk, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    exempt = exemptions(paths)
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
        decls = []
        covered = set()
        for line in out.split("\n"):
            m = LINE.match(line)
            if not m:
                continue
            facts += 1
            name, at, text = m.group(5), m.group(11), m.group(12)
            try:
                json.loads(text)
            except ValueError:
                problems.append(f"{path}: the text is not one JSON string: {line}")
            covered.add((int(m.group(1)), int(m.group(2))))
            if at == "-":
                continue
            if source[int(at):int(at) + len(name.encode())] != name.encode():
                problems.append(f"{path}: offset {at} does not hold {name}: {line}")
                continue
            covered.add(line_col(source, int(at)))
            d = (int(m.group(7)), int(m.group(8)))
            if m.group(6) == "1" and d != (0, 0):
                # A variant's field is owned by "Union.Variant": the union is declared there.
                member = m.group(3) in ("9", "10") and m.group(10) != "-"
                owner = m.group(10).split(".")[0] if member else short(name)
                decls.append((owner, d, line))
        if not facts:
            problems.append(f"{path}: no fact was delivered")
        if mode != ["--facts"]:
            continue
        tree = subprocess.run([vesk, "ast", "--full", path], capture_output=True).stdout.decode("utf-8")
        declared = set()
        for l in tree.split("\n"):
            m = DECL.match(l)
            if m:
                declared.add((m.group(1), (int(m.group(2)), int(m.group(3)))))
        for owner, d, line in decls:
            if (short(owner), d) not in declared:
                problems.append(f"{path}: no declaration of {owner} at {d[0]}:{d[1]} in the ast-full dump: {line}")
        tokens = subprocess.run([vesk, "tokens", path], capture_output=True).stdout.decode("utf-8")
        for l in tokens.split("\n"):
            m = TOKEN.match(l)
            if not m:
                continue
            pos = (int(m.group(1)), int(m.group(2)))
            if pos not in covered and (os.path.basename(path), f"{pos[0]}:{pos[1]}") not in exempt:
                problems.append(f"{path}: no fact at the identifier {l.strip()}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
