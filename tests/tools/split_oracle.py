#!/usr/bin/env python3
"""Whole programs against their single-file twins and a gcc-compiled C twin: generates programs
of consts, enums, structs with methods and functions that call one another, and splits each
into 2 to 8 modules (each module imports the ones holding what it names, plainly or by selected
names, so the names it writes are dotted or bare). The split program, the same declarations in
one file and the C twin must end with the same exit status.

    split_oracle.py <vesk> [--seed S] [--count N]

Arithmetic is on i64 and wraps; the C twin does it on uint64_t, so it wraps the same way.
"""
import os
import random
import subprocess
import sys
import tempfile

OPS = ["+", "-", "*", "^", "&", "|"]


class Decl:
    def __init__(self, kind, name, index):
        self.kind = kind  # const, enum, struct, fn
        self.name = name
        self.index = index
        self.chunk = 0
        self.uses = []  # names of earlier declarations this one refers to


def generate(rng):
    decls = []
    n = rng.randint(8, 24)
    for i in range(n):
        kind = rng.choice(["const", "enum", "struct", "fn", "fn"]) if i > 1 else ["const", "struct"][i]
        name = {"const": "K%d", "enum": "E%d", "struct": "S%d", "fn": "f%d"}[kind] % i
        d = Decl(kind, name, i)
        if kind == "const":
            d.value = rng.randint(-50, 50)
        elif kind == "struct":
            d.mul = rng.randint(1, 9)
        elif kind == "fn":
            d.body = []
            earlier = decls[:]
            for _ in range(rng.randint(1, 4)):
                target = rng.choice(earlier)
                d.body.append((target, rng.choice(OPS), rng.randint(1, 20)))
        decls.append(d)
    decls.append(Decl("main", "main", n))
    main = decls[-1]
    main.body = [(d, rng.choice(OPS), rng.randint(1, 9)) for d in decls[:-1] if d.kind == "fn"] or \
        [(decls[0], "+", 1)]
    return decls


# How a function's body uses an earlier declaration: a const's value, a call, a struct value
# built and asked for its score, an enum variant handed to its module's function.
def vesk_use(target, ref, k, n):
    if target.kind == "const":
        return [], ref(target)
    if target.kind == "enum":
        return [], "%s(%s.B)" % (ref(target, target.name + "_pick"), ref(target))
    if target.kind == "struct":
        return ["    let v%d = %s { a: t + %d, b: 3 };" % (n, ref(target), k)], "v%d.score()" % n
    return [], "%s(t + %d)" % (ref(target), k)


def c_use(target, k, n):
    if target.kind == "const":
        return [], "(uint64_t)%s" % target.name
    if target.kind == "enum":
        return [], "%s_pick(1)" % target.name
    if target.kind == "struct":
        return ["    struct %s v%d = { t + %d, 3 };" % (target.name, n, k)], "%s_score(v%d)" % (target.name, n)
    return [], "%s(t + %d)" % (target.name, k)


def vesk_decl(d, ref):
    if d.kind == "const":
        return "pub const %s: i64 = %d;\n" % (d.name, d.value)
    if d.kind == "enum":
        return "pub enum %s { A, B, C }\npub fn %s_pick(e: %s) -> i64 { if (e == %s.B) { return 2; } return 5; }\n" % (
            d.name, d.name, d.name, d.name)
    if d.kind == "struct":
        return ("pub struct %s { a: i64, b: i64 }\npub fn %s.score(self) -> i64 { return self.a * %d + self.b; }\n"
                % (d.name, d.name, d.mul))
    lines = []
    head = "fn main() -> i32 {" if d.kind == "main" else "pub fn %s(x: i64) -> i64 {" % d.name
    lines.append(head)
    lines.append("    var t: i64 = %s;" % ("7" if d.kind == "main" else "x"))
    for n, (target, op, k) in enumerate(d.body):
        pre, term = vesk_use(target, ref, k, n)
        lines += pre
        lines.append("    t = t %s %s;" % (op, term))
    lines.append("    return (t & 127) as i32;" if d.kind == "main" else "    return t;")
    lines.append("}")
    return "\n".join(lines) + "\n"


def c_program(decls):
    out = ["#include <stdint.h>"]
    for d in decls:
        if d.kind == "const":
            out.append("static const int64_t %s = %d;" % (d.name, d.value))
        elif d.kind == "enum":
            out.append("static uint64_t %s_pick(int e) { return e == 1 ? 2 : 5; }" % d.name)
        elif d.kind == "struct":
            out.append("struct %s { uint64_t a, b; };" % d.name)
            out.append("static uint64_t %s_score(struct %s s) { return s.a * %du + s.b; }" % (d.name, d.name, d.mul))
        else:
            head = "int main(void) {" if d.kind == "main" else "static uint64_t %s(uint64_t x) {" % d.name
            out.append(head)
            out.append("    uint64_t t = %s;" % ("7" if d.kind == "main" else "x"))
            for n, (target, op, k) in enumerate(d.body):
                pre, term = c_use(target, k, n)
                out += pre
                out.append("    t = t %s (uint64_t)(%s);" % (op, term))
            out.append("    return (int)(t & 127);" if d.kind == "main" else "    return t;")
            out.append("}")
    return "\n".join(out) + "\n"


def single_file(decls):
    return "".join(vesk_decl(d, lambda t, name=None: name or t.name) for d in decls)


def split(decls, rng):
    chunks = rng.randint(2, 8)
    # Declarations keep their order; each chunk is a run of them, so a module only names
    # modules of earlier chunks.
    cuts = sorted(rng.sample(range(1, len(decls)), min(chunks - 1, len(decls) - 1)))
    bounds = [0] + cuts + [len(decls)]
    for c in range(len(bounds) - 1):
        for d in decls[bounds[c]:bounds[c + 1]]:
            d.chunk = c
    count = len(bounds) - 1
    selective = [rng.random() < 0.4 for _ in range(count)]
    files = {}
    for c in range(count):
        mine = [d for d in decls if d.chunk == c]
        needed = {}
        for d in mine:
            for target, _, _ in getattr(d, "body", []):
                if target.chunk != c:
                    names = needed.setdefault(target.chunk, set())
                    names.add(target.name)
                    if target.kind == "enum":
                        names.add(target.name + "_pick")

        def ref(t, name=None, c=c):
            name = name or t.name
            if t.chunk == c or selective[t.chunk]:
                return name
            return "m%d.%s" % (t.chunk, name)

        text = ""
        for k in sorted(needed):
            if selective[k]:
                text += "import { %s } from \"./m%d\";\n" % (", ".join(sorted(needed[k])), k)
            else:
                text += "import m%d from \"./m%d\";\n" % (k, k)
        text += "".join(vesk_decl(d, ref) for d in mine)
        files["m%d.vesk" % c] = text
    return files, "m%d.vesk" % (count - 1)


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stderr


def main():
    args = sys.argv[1:]
    vesk = os.path.abspath(args[0])
    seed, count = 1, 40
    if "--seed" in args:
        seed = int(args[args.index("--seed") + 1])
    if "--count" in args:
        count = int(args[args.index("--count") + 1])
    rng = random.Random(seed)
    failures = 0
    modules = 0
    with tempfile.TemporaryDirectory() as work:
        for case in range(count):
            decls = generate(rng)
            d = os.path.join(work, "case%d" % case)
            os.makedirs(os.path.join(d, "split"))
            with open(os.path.join(d, "one.vesk"), "w") as f:
                f.write(single_file(decls))
            with open(os.path.join(d, "twin.c"), "w") as f:
                f.write(c_program(decls))
            files, root = split(decls, rng)
            modules += len(files)
            for name, text in files.items():
                with open(os.path.join(d, "split", name), "w") as f:
                    f.write(text)
            rc, err = run(["gcc", "-O1", "-w", "-o", "twin", "twin.c"], d)
            if rc != 0:
                print("case %d: the C twin did not compile:\n%s" % (case, err))
                failures += 1
                continue
            want, _ = run(["./twin"], d)
            one, one_err = run([vesk, "run", "one.vesk"], d)
            many, many_err = run([vesk, "run", root], os.path.join(d, "split"))
            if not (want == one == many):
                failures += 1
                print("case %d (%d modules): C twin %d, single file %d, split %d" % (case, len(files), want, one, many))
                for line in (one_err + many_err).splitlines()[:6]:
                    print("   ", line)
                for name in sorted(files):
                    print("--- %s\n%s" % (name, files[name]))
    if failures:
        print("%d of %d split programs disagree" % (failures, count))
        return 1
    print("%d programs, split into %d modules in all: the split, the single file and the C twin agree" % (count, modules))
    return 0


if __name__ == "__main__":
    sys.exit(main())
