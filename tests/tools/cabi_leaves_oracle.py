#!/usr/bin/env python3
"""Structs passed to C by value against gcc: generates structs of scalars, pointers, enums,
fixed arrays and nested structs (some packed) as Vesk, each taken by an extern, and as C; the
scalar leaves of each extern's C signature (vesk_run_counted --full) must be gcc's offsetof of
every scalar member, in offset order, with its kind, and the struct's size and alignment gcc's.

    cabi_leaves_oracle.py <vesk_run_counted> [--count N] [--seed S]
"""
import os
import random
import re
import subprocess
import sys
import tempfile

SCALARS = {
    "i8": "int8_t", "i16": "int16_t", "i32": "int32_t", "i64": "int64_t", "u8": "uint8_t", "u16": "uint16_t",
    "u32": "uint32_t", "u64": "uint64_t", "f32": "float", "f64": "double", "bool": "_Bool",
}
ENUMS = {"E8": "u8", "E16": "u16", "E32": "i32"}


def generate(rng, count):
    """Vesk text, C text and, per struct, its leaf paths in declaration order with their kinds."""
    vesk = ['@link("vesk_ffi_testlib")']
    c = ["#include <stddef.h>", "#include <stdint.h>", "#include <stdio.h>"]
    for e, b in ENUMS.items():
        vesk.append(f"enum {e} : {b} {{ a; b; c; }}")
    leaves = {}  # struct index -> [(C path, kind)]
    for k in range(count):
        fields = []
        for f in range(rng.randint(1, 5)):
            r = rng.random()
            name = f"f{f}"
            if r < 0.5:
                s = rng.choice(list(SCALARS))
                fields.append((name, s, f"{SCALARS[s]} {name};", [(name, s)]))
            elif r < 0.6:
                fields.append((name, "*i32", f"int32_t *{name};", [(name, "ptr")]))
            elif r < 0.7:
                e = rng.choice(list(ENUMS))
                fields.append((name, e, f"{SCALARS[ENUMS[e]]} {name};", [(name, ENUMS[e])]))
            elif r < 0.85 and k > 0:
                j = rng.randrange(k)
                fields.append((name, f"S{j}", f"struct S{j} {name};", [(f"{name}.{p}", kind) for p, kind in leaves[j]]))
            else:
                n = rng.randint(1, 4)
                if k > 0 and rng.random() < 0.4:
                    j = rng.randrange(k)
                    inner = [(p, kind) for p, kind in leaves[j]]
                    elem, decl = f"S{j}", f"struct S{j} {name}[{n}];"
                    paths = [(f"{name}[{i}].{p}", kind) for i in range(n) for p, kind in inner]
                else:
                    s = rng.choice(list(SCALARS))
                    elem, decl = s, f"{SCALARS[s]} {name}[{n}];"
                    paths = [(f"{name}[{i}]", s) for i in range(n)]
                fields.append((name, f"[{n}]{elem}", decl, paths))
            # Nested arrays multiply: a struct stays well inside the 256 leaves C may take.
            if sum(len(x[3]) for x in fields) > 200:
                fields[-1] = (name, "i64", f"int64_t {name};", [(name, "i64")])
        packed = rng.random() < 0.15
        vesk.append(("@packed\n" if packed else "") + f"struct S{k} {{ " + " ".join(f"{n}: {t};" for n, t, _, _ in fields) + " }")
        attr = " __attribute__((packed))" if packed else ""
        c.append(f"struct{attr} S{k} {{ " + " ".join(d for _, _, d, _ in fields) + " };")
        leaves[k] = [p for _, _, _, ps in fields for p in ps]
    for k in range(count):
        vesk.append(f'extern("t_dump") fn take{k}(v: S{k});')
    vesk.append("fn main() -> i32 { return 0; }")
    c.append("int main(void) {")
    for k in range(count):
        c.append(f'    printf("S{k} %zu %zu\\n", sizeof(struct S{k}), _Alignof(struct S{k}));')
        for path, kind in leaves[k]:
            c.append(f'    printf("%zu {kind}\\n", offsetof(struct S{k}, {path}));')
    c.append("    return 0;\n}")
    return "\n".join(vesk) + "\n", "\n".join(c) + "\n"


def expected(c_out):
    """Per struct: (size, align, [(offset, kind)] stably sorted by offset), from gcc."""
    out, cur = {}, None
    for line in c_out.splitlines():
        parts = line.split()
        if parts[0].startswith("S"):
            cur = parts[0]
            out[cur] = [int(parts[1]), int(parts[2]), []]
        else:
            out[cur][2].append((int(parts[0]), parts[1]))
    for v in out.values():
        v[2].sort(key=lambda leaf: leaf[0])
    return out


def actual(full):
    """Per struct, from the externs' signatures in the "tac-full 1" text."""
    out, fn, cur = {}, None, None
    for line in full.splitlines():
        m = re.match(r'fn \d+ "take(\d+)"', line)
        if m:
            fn, cur = f"S{m.group(1)}", None
            continue
        m = re.match(r"\s+param 0 kind=(\w+) size=(\d+) align=(\d+) leaves=(\d+)", line)
        if m and fn:
            cur = out[fn] = [int(m.group(2)), int(m.group(3)), []]
            continue
        m = re.match(r"\s+leaf \d+ off=(\d+) kind=(\w+)", line)
        if m and cur is not None:
            cur[2].append((int(m.group(1)), m.group(2)))
            continue
        if not line.startswith("      "):
            cur = None
            if line.startswith("fn "):
                fn = None
    return out


def main():
    args = sys.argv[1:]
    count, seed = 60, 1
    if "--count" in args:
        count = int(args[args.index("--count") + 1])
    if "--seed" in args:
        seed = int(args[args.index("--seed") + 1])
    tool = args[0]
    vesk, c = generate(random.Random(seed), count)
    with tempfile.TemporaryDirectory() as d:
        vp, cp, exe = os.path.join(d, "leaves.vesk"), os.path.join(d, "leaves.c"), os.path.join(d, "leaves")
        open(vp, "w").write(vesk)
        open(cp, "w").write(c)
        subprocess.run(["gcc", "-std=c11", "-o", exe, cp], check=True)
        want = expected(subprocess.run([exe], check=True, capture_output=True, text=True).stdout)
        got = subprocess.run([tool, "--full", vp], capture_output=True, text=True)
        if got.returncode != 0:
            print(got.stdout[-2000:], got.stderr[-2000:])
            print("cabi_leaves_oracle: vesk_run_counted failed")
            return 1
        have = actual(got.stdout)
    bad = 0
    for name, w in want.items():
        h = have.get(name)
        if h != w:
            bad += 1
            if bad <= 5:
                print(f"{name}: gcc {w}\n{' ' * len(name)}  vesk {h}")
    print(f"cabi_leaves_oracle: {len(want) - bad} of {len(want)} structs agree with gcc")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
