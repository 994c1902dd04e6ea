#!/usr/bin/env python3
"""Type layouts against gcc: generates struct, union, packed, aligned and tagged shapes as Vesk
and as C, and compares the sizes, alignments and offsets that vesk_lower_expr --layouts prints
with gcc's sizeof, _Alignof and offsetof.

    layout_oracle.py <vesk_lower_expr> [--count N] [--seed S] [--big]   compare with gcc now
    layout_oracle.py --write <stem> [--count N] [--seed S]              write <stem>.vesk and the
                                                                         expected <stem>.out from gcc

--big adds fixed shapes whose sizes and offsets pass 4 GiB (fields of 4 GiB and more, arrays
of them, packed, a union and a tagged union holding one); they are only laid out, never made.

Where Vesk lays values out on purpose unlike C (strings, slices, optionals, tagged unions), the
C side spells the language's own numbers: a string is {pointer, length, capacity}, a slice
{pointer, length}, an optional {tag word, payload rounded up to 8} with alignment 8, and a
tagged union an 8-byte tag with each payload field aligned to its own alignment and at least 8.
An optional array, {tag word, elements}, is gcc's own struct of the two.
A vector field is compared with __m128.
"""
import os
import random
import subprocess
import sys
import tempfile

SCALARS = {
    "i8": ("int8_t", 1, 1), "i16": ("int16_t", 2, 2), "i32": ("int32_t", 4, 4), "i64": ("int64_t", 8, 8),
    "u8": ("uint8_t", 1, 1), "u16": ("uint16_t", 2, 2), "u32": ("uint32_t", 4, 4), "u64": ("uint64_t", 8, 8),
    "f32": ("float", 4, 4), "f64": ("double", 8, 8), "bool": ("_Bool", 1, 1),
}
VECTORS = ["i32x4", "u8x16", "i64x2", "u16x8"]
ENUMS = {"E8": "u8", "E16": "u16", "E32": "i32"}


class Gen:
    def __init__(self, rng, count):
        self.rng = rng
        self.n_structs = count
        self.n_tagged = max(2, count // 10)
        self.n_unions = max(2, count // 12)
        self.c_types = []      # C declarations in dependency order
        self.vesk = []         # Vesk declarations
        self.sizes = {}        # C name -> (size, align) known by construction (for optionals)

    # A field type: (vesk text, C declarator builder, size, align) where the builder takes a
    # field name and gives the C member declaration.
    def scalar(self):
        name = self.rng.choice(list(SCALARS))
        c, s, a = SCALARS[name]
        return name, lambda f, c=c: f"{c} {f};", s, a

    def field(self, owner, depth=0):
        r = self.rng.random()
        if r < 0.45 or depth > 1:
            return self.scalar()
        if r < 0.55:
            v = self.rng.choice(VECTORS)
            return v, lambda f: f"__m128 {f};", 16, 16
        if r < 0.63:
            e = self.rng.choice(list(ENUMS))
            c, s, a = SCALARS[ENUMS[e]]
            return e, lambda f, c=c: f"{c} {f};", s, a
        if r < 0.70 and owner + 1 < self.n_structs:
            k = self.rng.randrange(owner + 1, self.n_structs)
            return f"S{k}", lambda f, k=k: f"struct S{k} {f};", None, None
        if r < 0.78:
            t, cd, s, a = self.field(owner, depth + 1)
            n = self.rng.randint(1, 4)
            if self.rng.random() < 0.3:
                m = self.rng.randint(1, 3)
                return f"[{n}][{m}]{t}", lambda f, cd=cd, n=n, m=m: cd(f"{f}[{n}][{m}]"), None, None
            return f"[{n}]{t}", lambda f, cd=cd, n=n: cd(f"{f}[{n}]"), None, None
        if r < 0.82:
            return "string", lambda f: f"struct {{ void *p; uint64_t n, c; }} {f};", 24, 8
        if r < 0.86:
            t, _, _, _ = self.scalar()
            return f"[]{t}", lambda f: f"struct {{ void *p; uint64_t n; }} {f};", 16, 8
        if r < 0.90:
            t, _, s, _ = self.scalar()
            if self.rng.random() < 0.5:
                c = SCALARS[t][0]
                # An optional array keeps its elements inline after the tag word: gcc's own
                # layout of the two, aligned to 8, is the language's.
                n = self.rng.randint(1, 5)
                return f"?[{n}]{t}", lambda f, c=c, n=n: f"struct {{ uint64_t tag; {c} v[{n}]; }} {f};", None, None
            return f"?{t}", lambda f, s=s: f"struct {{ uint64_t tag; unsigned char v[{(s + 7) // 8 * 8}]; }} {f};", None, None
        if r < 0.93:
            t, _, _, _ = self.scalar()
            return f"*{t}", lambda f: f"void *{f};", 8, 8
        if r < 0.97 and self.n_tagged:
            k = self.rng.randrange(self.n_tagged)
            return f"T{k}", lambda f, k=k: f"union T{k} {f};", None, None
        k = self.rng.randrange(self.n_unions)
        return f"U{k}", lambda f, k=k: f"union U{k} {f};", None, None

    def build(self):
        rng = self.rng
        for e, b in ENUMS.items():
            self.vesk.append(f"enum {e} : {b} {{ a; b; c; }}")
        # Unions and tagged unions hold scalars, vectors and arrays of them only, so they
        # never reach back into the structs.
        for k in range(self.n_unions):
            members = [self.simple_member(i) for i in range(rng.randint(1, 4))]
            self.vesk.append(f"union U{k} {{ " + " ".join(f"m{i}: {t};" for i, (t, _) in enumerate(members)) + " }")
            self.c_types.append(f"union U{k} {{ " + " ".join(cd(f"m{i}") for i, (_, cd) in enumerate(members)) + " };")
        for k in range(self.n_tagged):
            variants = []
            for v in range(rng.randint(1, 4)):
                fields = [self.simple_member(i) for i in range(rng.randint(0, 3))]
                variants.append(fields)
            vv = []
            cv = []
            for v, fields in enumerate(variants):
                if fields:
                    vv.append(f"V{v} {{ " + " ".join(f"p{i}: {t};" for i, (t, _) in enumerate(fields)) + " }")
                else:
                    vv.append(f"V{v};")
                members = "uint64_t tag; " + " ".join(
                    f"_Alignas({max(8, self.simple_align(t))}) " + cd(f"p{i}") for i, (t, cd) in enumerate(fields))
                cv.append(f"struct T{k}_V{v} {{ {members} }};")
            self.vesk.append(f"tagged T{k} {{ " + " ".join(vv) + " }")
            self.c_types.extend(cv)
            self.c_types.append(f"union T{k} {{ " + " ".join(f"struct T{k}_V{v} v{v};" for v in range(len(variants))) + " };")
        structs = []
        for k in range(self.n_structs):
            fields = [self.field(k) for _ in range(rng.randint(1, 6))]
            packed = rng.random() < 0.15
            align = rng.choice([0, 0, 0, 0, 2, 4, 8, 16])
            structs.append((k, fields, packed, align))
        for k, fields, packed, align in structs:
            attrs = ("@packed\n" if packed else "") + (f"@align({align})\n" if align else "")
            self.vesk.append(attrs + f"struct S{k} {{ " + " ".join(f"f{i}: {t};" for i, (t, _, _, _) in enumerate(fields)) + " }")
        # C needs every struct before its use: nested structs point to higher numbers only.
        for k, fields, packed, align in reversed(structs):
            attr = []
            if packed:
                attr.append("packed")
            if align:
                attr.append(f"aligned({align})")
            a = f" __attribute__(({', '.join(attr)}))" if attr else ""
            self.c_types.append(f"struct{a} S{k} {{ " + " ".join(cd(f"f{i}") for i, (_, cd, _, _) in enumerate(fields)) + " };")
        return structs

    def simple_member(self, i):
        r = self.rng.random()
        if r < 0.6:
            t, cd, _, _ = self.scalar()
            return t, cd
        if r < 0.8:
            v = self.rng.choice(VECTORS)
            return v, (lambda f: f"__m128 {f};")
        t, cd, _, _ = self.scalar()
        n = self.rng.randint(1, 5)
        return f"[{n}]{t}", (lambda f, cd=cd, n=n: cd(f"{f}[{n}]"))

    def simple_align(self, t):
        base = t.split("]")[-1]
        if base in VECTORS:
            return 16
        return SCALARS[base][2]


def add_big(g, structs):
    """Shapes past 4 GiB, numbered after the generated ones: (vesk, C, fields) per struct."""
    s0, u0, t0 = g.n_structs, g.n_unions, g.n_tagged
    S = [f"S{s0 + k}" for k in range(6)]
    U, T = f"U{u0}", f"T{t0}"
    g.vesk.append(f"union {U} {{ m0: [536870913]u64; m1: u8; }}")
    g.c_types.append(f"union {U} {{ uint64_t m0[536870913]; uint8_t m1; }};")
    g.vesk.append(f"tagged {T} {{ V0 {{ p0: [536870912]u64; p1: u8; p2: i32x4; }} V1; V2 {{ p0: u16; }} }}")
    g.c_types.append(f"struct {T}_V0 {{ uint64_t tag; _Alignas(8) uint64_t p0[536870912]; _Alignas(8) uint8_t p1; _Alignas(16) __m128 p2; }};")
    g.c_types.append(f"struct {T}_V1 {{ uint64_t tag; }};")
    g.c_types.append(f"struct {T}_V2 {{ uint64_t tag; _Alignas(8) uint16_t p0; }};")
    g.c_types.append(f"union {T} {{ struct {T}_V0 v0; struct {T}_V1 v1; struct {T}_V2 v2; }};")
    shapes = [
        # A 4 GiB field between two small ones: the last one lies past 4 GiB.
        ("", [("u8", "uint8_t f0;"), ("[536870912]u64", "uint64_t f1[536870912];"), ("i64", "int64_t f2;")]),
        # The largest array of bytes, then wider ones after it.
        ("", [("u16", "uint16_t f0;"), ("[2147483647]u8", "uint8_t f1[2147483647];"), ("u32", "uint32_t f2;"),
              ("[2147483647]u16", "uint16_t f3[2147483647];"), ("u8", "uint8_t f4;")]),
        # Nested and arrays of the big struct, and an array of arrays near the element bound.
        ("", [("u32", "uint32_t f0;"), (S[0], f"struct {S[0]} f1;"), ("[3]" + S[0], f"struct {S[0]} f2[3];"), ("u8", "uint8_t f3;"),
              ("[32767][65536]u16", "uint16_t f4[32767][65536];"), ("i8", "int8_t f5;")]),
        ("@packed\n", [("u8", "uint8_t f0;"), ("[2147483647]u8", "uint8_t f1[2147483647];"), ("u32", "uint32_t f2;"),
                       (S[1], f"struct {S[1]} f3;"), ("u64", "uint64_t f4;")]),
        ("@align(16)\n", [(U, f"union {U} f0;"), (T, f"union {T} f1;"), ("i32x4", "__m128 f2;"), ("u8", "uint8_t f3;")]),
        # Past 1 TiB: arrays of arrays of the nested one.
        ("", [("u8", "uint8_t f0;"), ("[40][7]" + S[2], f"struct {S[2]} f1[40][7];"), ("u16", "uint16_t f2;")]),
    ]
    for k, (attrs, fields) in enumerate(shapes):
        g.vesk.append(attrs + f"struct {S[k]} {{ " + " ".join(f"f{i}: {t};" for i, (t, _) in enumerate(fields)) + " }")
        attr = ' __attribute__((packed))' if "packed" in attrs else ' __attribute__((aligned(16)))' if "align" in attrs else ""
        g.c_types.append(f"struct{attr} {S[k]} {{ " + " ".join(c for _, c in fields) + " };")
        structs.append((s0 + k, fields, False, 0))
    g.n_unions += 1
    g.n_tagged += 1


def generate(count, seed, big=False):
    rng = random.Random(seed)
    g = Gen(rng, count)
    structs = g.build()
    if big:
        add_big(g, structs)
    vesk = "// Generated by tests/tools/layout_oracle.py: struct, union, packed, aligned and tagged shapes.\n"
    vesk += "\n".join(g.vesk) + "\n"
    c = ["#include <stdint.h>", "#include <stddef.h>", "#include <stdio.h>", "#include <xmmintrin.h>"]
    c += g.c_types
    c.append("int main(void) {")
    for k, fields, _, _ in structs:
        offs = " \",\" ".join(["\"%zu\""] * len(fields))
        args = ", ".join(f"offsetof(struct S{k}, f{i})" for i in range(len(fields)))
        c.append(f'  printf("struct S{k} %zu %zu " {offs} "\\n", sizeof(struct S{k}), _Alignof(struct S{k}), {args});')
    for k in range(g.n_unions):
        c.append(f'  printf("union U{k} %zu %zu\\n", sizeof(union U{k}), _Alignof(union U{k}));')
    c.append("  return 0;\n}")
    return vesk, "\n".join(c) + "\n", g, structs


def gcc_rows(vesk, c_src, g, structs):
    with tempfile.TemporaryDirectory() as d:
        # Tagged rows: offsets of each variant's payload fields, from the variant structs.
        extra = []
        lines = vesk.splitlines()
        for line in lines:
            if not line.startswith("tagged T"):
                continue
            name = line.split()[1]
            body = line[line.index("{") + 1:line.rindex("}")]
            variants = split_variants(body)
            parts = []
            args = []
            for v, fields in enumerate(variants):
                if not fields:
                    parts.append("-")
                    continue
                parts.append(",".join(["%zu"] * len(fields)))
                args += [f"offsetof(struct {name}_V{v}, p{i})" for i in range(len(fields))]
            fmt = "|".join(parts)
            a = (", " + ", ".join(args)) if args else ""
            extra.append(f'  printf("tagged {name} %zu %zu {fmt}\\n", sizeof(union {name}), _Alignof(union {name}){a});')
        c_src = c_src.replace("  return 0;\n}", "\n".join(extra) + "\n  return 0;\n}")
        cpath = os.path.join(d, "layouts.c")
        exe = os.path.join(d, "layouts")
        with open(cpath, "w") as f:
            f.write(c_src)
        subprocess.run(["gcc", "-std=c11", "-O0", "-w", cpath, "-o", exe], check=True)
        out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    return out


def split_variants(body):
    # "V0 { p0: u8; } V1; V2 { ... }" -> list of field lists
    out = []
    toks = body.strip()
    while toks:
        name_end = min([p for p in (toks.find("{"), toks.find(";")) if p >= 0])
        if toks[name_end] == ";":
            out.append([])
            toks = toks[name_end + 1:].strip()
            continue
        close = toks.index("}", name_end)
        fields = [f for f in toks[name_end + 1:close].split(";") if f.strip()]
        out.append(fields)
        toks = toks[close + 1:].strip()
    return out


def normalize(text):
    return sorted(l.strip() for l in text.splitlines() if l.strip())


def main(argv):
    count, seed, write, tool, big = 300, 22, None, None, False
    i = 1
    while i < len(argv):
        if argv[i] == "--big":
            big = True; i += 1
        elif argv[i] == "--count":
            count = int(argv[i + 1]); i += 2
        elif argv[i] == "--seed":
            seed = int(argv[i + 1]); i += 2
        elif argv[i] == "--write":
            write = argv[i + 1]; i += 2
        else:
            tool = argv[i]; i += 1
    vesk, c_src, g, structs = generate(count, seed, big)
    expected = gcc_rows(vesk, c_src, g, structs)
    # Rows print in table order: structs, unions, then tagged unions.
    order = {"struct": 0, "union": 1, "tagged": 2}
    exp_lines = sorted((l for l in expected.splitlines() if l.strip()),
                       key=lambda l: (order[l.split()[0]], int(l.split()[1][1:])))
    expected = "\n".join(exp_lines) + "\n"
    if write:
        with open(write + ".vesk", "w") as f:
            f.write(vesk)
        with open(write + ".out", "w") as f:
            f.write(expected)
        return 0
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "shapes.vesk")
        with open(path, "w") as f:
            f.write(vesk)
        r = subprocess.run([tool, "--layouts", path], capture_output=True, text=True)
    if r.returncode != 0:
        print("vesk_lower_expr failed:", r.returncode, r.stderr[:2000])
        return 1
    want, got = normalize(expected), normalize(r.stdout)
    if want != got:
        ws, gs = set(want), set(got)
        print(f"{len(ws - gs)} rows differ; gcc, then ours:")
        for l in sorted(ws - gs)[:20]:
            print("  gcc ", l)
        for l in sorted(gs - ws)[:20]:
            print("  ours", l)
        return 1
    print(f"{len(want)} layouts agree with gcc")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
